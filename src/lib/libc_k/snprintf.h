#pragma once
// Formatting into bounded memory buffers.

#include <stdarg.h>
#include <stddef.h>

namespace Libc_k {

// Formats into buf, writing at most size bytes including the terminating NUL
// (nothing when size is 0). Returns the length the whole text would have.
int vsnprintf(char *buf, size_t size, char const *fmt, va_list args);
int snprintf(char *buf, size_t size, char const *fmt, ...)
  __attribute__((format(printf, 3, 4)));

}

// A text buffer that printers append to: where the next byte goes and how
// many bytes are left, the place of the terminating NUL included.
struct Strbuf
{
  char *cursor;
  int remaining;
};

// Appends formatted text to buf. Returns 1 when the whole text fitted, else 0;
// a cut text leaves remaining 0 and the cursor at the end of the buffer.
int strbuf_printf(Strbuf *buf, char const *fmt, ...) __attribute__((format(printf, 2, 3)));
