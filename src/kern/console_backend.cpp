// The output back-end of the kernel's C library: line ends become CR LF.

#include "kern/console_backend.h"

#include "kern/console.h"

namespace {

Console *backend_console;

// Writes a stretch of bytes, calling the console until all of it is taken.
// A console that takes nothing counts as failed, so output can never spin.
bool write_all(Console *c, char const *text, size_t len)
{
  while (len)
    {
      int n = c->write(text, len);
      if (n <= 0)
        return false;
      size_t const taken = static_cast<size_t>(n) < len ? n : len;
      text += taken;
      len -= taken;
    }
  return true;
}

}

void console_backend_set(Console *c)
{
  backend_console = c;
}

bool console_backend_write(char const *data, size_t len)
{
  Console *c = backend_console;
  if (!c)
    return true;

  char const *end = data + len;
  while (data < end)
    {
      char const *line_end = data;
      while (line_end < end && *line_end != '\n')
        ++line_end;

      if (!write_all(c, data, line_end - data))
        return false;
      if (line_end == end)
        break;

      // One write for the whole line end, so a console sees it as one unit.
      if (c->write("\r\n", 2) < 0)
        return false;
      data = line_end + 1;
    }
  return true;
}
