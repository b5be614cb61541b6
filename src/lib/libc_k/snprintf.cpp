// Formatting into bounded memory buffers.

#include "lib/libc_k/snprintf.h"

#include "lib/libc_k/format.h"
#include "lib/libc_k/string_ops.h"

namespace Libc_k {
namespace {

// The room left in the caller's buffer, one byte kept for the NUL.
struct Bounded_buffer
{
  char *next;
  size_t room;
};

// Copies what fits into the buffer and drops the rest; never stops the formatting.
bool buffer_sink(void *ctx, char const *text, size_t len)
{
  auto *b = static_cast<Bounded_buffer *>(ctx);
  size_t n = len < b->room ? len : b->room;
  memcpy(b->next, text, n);
  b->next += n;
  b->room -= n;
  return true;
}

}

int vsnprintf(char *buf, size_t size, char const *fmt, va_list args)
{
  Bounded_buffer b{buf, size ? size - 1 : 0};
  int n = vformat(buffer_sink, &b, fmt, args);
  if (size)
    *b.next = '\0';
  return n;
}

int snprintf(char *buf, size_t size, char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buf, size, fmt, args);
  va_end(args);
  return n;
}

}

int strbuf_printf(Strbuf *buf, char const *fmt, ...)
{
  if (buf->remaining <= 0)
    return 0;

  va_list args;
  va_start(args, fmt);
  int n = Libc_k::vsnprintf(buf->cursor, buf->remaining, fmt, args);
  va_end(args);

  if (n < buf->remaining)
    {
      buf->cursor += n;
      buf->remaining -= n;
      return 1;
    }
  buf->cursor += buf->remaining;
  buf->remaining = 0;
  return 0;
}
