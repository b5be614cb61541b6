#pragma once
// The console output of the kernel's C library. Each call holds the console
// lock for its whole output, so the text of one call is never interleaved
// with another CPU's. The kernel exports these under the C names (c_names.cpp).

#include <stdarg.h>
#include <stddef.h>

namespace Libc_k {

// Formatted output; returns the number of characters or -1 on a console failure.
int vprintf(char const *fmt, va_list args);
int printf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
// s and a newline; returns 0, or -1 on a console failure.
int puts(char const *s);
// s alone; returns 0, or -1 on a console failure.
int fputs(char const *s);
// One character; returns it as unsigned char, or -1 on a console failure.
int putchar(int c);
// count raw bytes; returns count, or -1 on a console failure.
int write(void const *buf, size_t count);

}
