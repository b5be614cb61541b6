#pragma once
// The kernel's standard output: everything goes to the kernel console.

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// There is one stream, the console; the stream argument of fputs is ignored.
typedef struct Console_stream FILE;
extern FILE *const stdout;

#define EOF (-1)

int printf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintf(char const *fmt, va_list args);
int snprintf(char *buf, size_t size, char const *fmt, ...)
  __attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t size, char const *fmt, va_list args);
int puts(char const *s);
int putchar(int c);
int fputs(char const *s, FILE *stream);

#ifdef __cplusplus
}
#endif
