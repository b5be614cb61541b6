// The push console's ring.

#include "kern/push_console.h"

void Push_console::push(unsigned char c)
{
  unsigned const n = next(_write_index);
  if (n == _read_index)
    return;
  _ring[_write_index] = c;
  _write_index = n;
}

int Push_console::getchar(bool)
{
  if (_read_index == _write_index)
    return -1;
  unsigned char c = _ring[_read_index];
  _read_index = next(_read_index);
  // Scripts written for the debugger use '_' for the return key.
  return c == '_' ? '\r' : c;
}
