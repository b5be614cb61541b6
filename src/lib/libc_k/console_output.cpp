// Console output of the kernel's C library.

#include "lib/libc_k/console_output.h"

#include "kern/console_backend.h"
#include "kern/console_lock.h"
#include "lib/libc_k/format.h"
#include "lib/libc_k/string_ops.h"

namespace Libc_k {
namespace {

// Holds the console lock for the lifetime of the object.
class Console_lock_guard
{
public:
  // The value from the acquire must go back to the release, so it is kept in the object.
  Console_lock_guard() : _flags(console_lock_acquire()) {}
  ~Console_lock_guard() { console_lock_release(_flags); }
  // A copy would release the lock a second time.
  Console_lock_guard(Console_lock_guard const &) = delete;
  Console_lock_guard &operator=(Console_lock_guard const &) = delete;

private:
  Mword _flags;
};

// Hands formatted text to the console back-end; stops when it fails.
bool console_sink(void *, char const *text, size_t len)
{
  // A false result makes vformat return -1 and send no further text.
  return console_backend_write(text, len);
}

}

int vprintf(char const *fmt, va_list args)
{
  // Taken around the whole formatting, since vformat passes long output on in several pieces.
  Console_lock_guard guard;
  return vformat(console_sink, nullptr, fmt, args);
}

int printf(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int n = vprintf(fmt, args);
  va_end(args);
  return n;
}

int puts(char const *s)
{
  Console_lock_guard guard;
  // Both writes run under one guard, so no other output gets between text and newline; the newline
  // is skipped when the text fails.
  return console_backend_write(s, strlen(s)) && console_backend_write("\n", 1) ? 0 : -1;
}

int fputs(char const *s)
{
  Console_lock_guard guard;
  return console_backend_write(s, strlen(s)) ? 0 : -1;
}

int putchar(int c)
{
  Console_lock_guard guard;
  char const ch = static_cast<char>(c);
  // Going through unsigned char returns byte 0xff as 255, distinct from the -1 of a failure.
  return console_backend_write(&ch, 1) ? static_cast<unsigned char>(ch) : -1;
}

int write(void const *buf, size_t count)
{
  Console_lock_guard guard;
  return console_backend_write(static_cast<char const *>(buf), count) ? static_cast<int>(count) : -1;
}

}
