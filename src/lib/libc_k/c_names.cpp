// The kernel's C library under its C names. Host tests link the host's C
// library instead and test the routines in namespace Libc_k directly.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "lib/libc_k/console_output.h"
#include "lib/libc_k/snprintf.h"
#include "lib/libc_k/string_ops.h"

// Completes the type that stdio.h only declares, so that an object for stdout to point to can be
// defined.
struct Console_stream
{};

static Console_stream console_stream;
// A const at namespace scope would be local to this file; the extern declaration in stdio.h gives
// it external linkage.
FILE *const stdout = &console_stream;

extern "C" {

// The Libc_k:: qualifier matters in all these wrappers: without it each would call itself. The
// plain C names are also needed for calls to memcpy, memset and the like that the compiler emits
// on its own.
void *memcpy(void *dst, void const *src, size_t n) { return Libc_k::memcpy(dst, src, n); }
void *memmove(void *dst, void const *src, size_t n) { return Libc_k::memmove(dst, src, n); }
void *memset(void *dst, int c, size_t n) { return Libc_k::memset(dst, c, n); }
int memcmp(void const *a, void const *b, size_t n) { return Libc_k::memcmp(a, b, n); }
size_t strlen(char const *s) { return Libc_k::strlen(s); }
size_t strnlen(char const *s, size_t max) { return Libc_k::strnlen(s, max); }
int strcmp(char const *a, char const *b) { return Libc_k::strcmp(a, b); }
int strncmp(char const *a, char const *b, size_t n) { return Libc_k::strncmp(a, b, n); }
char *strchr(char const *s, int c) { return Libc_k::strchr(s, c); }

int vprintf(char const *fmt, va_list args) { return Libc_k::vprintf(fmt, args); }
int vsnprintf(char *buf, size_t size, char const *fmt, va_list args)
{
  return Libc_k::vsnprintf(buf, size, fmt, args);
}
int puts(char const *s) { return Libc_k::puts(s); }
int putchar(int c) { return Libc_k::putchar(c); }
int fputs(char const *s, FILE *) { return Libc_k::fputs(s); }
ssize_t write(int, void const *buf, size_t count) { return Libc_k::write(buf, count); }

int printf(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  // The arguments can only travel on as a va_list, hence vprintf and not Libc_k::printf.
  int n = Libc_k::vprintf(fmt, args);
  va_end(args);
  return n;
}

int snprintf(char *buf, size_t size, char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  // A cut text still yields its full length: size 4 with "%d" and 12345 stores "123" and returns
  // 5.
  int n = Libc_k::vsnprintf(buf, size, fmt, args);
  va_end(args);
  return n;
}

}
