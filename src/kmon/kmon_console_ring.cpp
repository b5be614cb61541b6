// The console buffer's ring.

#include "kmon/kmon_console_ring.h"

#include <stdio.h>
#include <string.h>

#include "kmon/kmon_help.h"

namespace {

enum : unsigned { Line_size = 256 };

char const Highlight[] = "\033[33;1m";
char const Normal[] = "\033[m";

// An empty text matches no line. This also protects print_highlighted, which would never advance
// on a match of length 0.
bool contains(char const *line, char const *text)
{
  size_t const n = strlen(text);
  if (!n)
    return false;
  for (char const *p = line; *p; ++p)
    if (!strncmp(p, text, n))
      return true;
  return false;
}

bool is_line_tail(char c) { return c == '\r' || c == '\n' || !c; }

// Prints a line with every occurrence of text highlighted.
void print_highlighted(char const *line, char const *text)
{
  size_t const n = strlen(text);
  for (char const *p = line; *p;)
    {
      if (!strncmp(p, text, n))
        {
          printf("%s%s%s", Highlight, text, Normal);
          p += n;
        }
      else
        putchar(*p++);
    }
}

}

void Kmon_console_ring::write(char const *text, size_t len)
{
  if (!_buf || !len)
    return;
  // A write that fills the ring replaces all of it: with 8 bytes of ring, a write of 10 keeps its
  // last 8, and the oldest byte is at index 0.
  if (len >= _size)
    {
      memcpy(_buf, text + len - _size, _size);
      _pos = 0;
      _fill = _size;
      return;
    }
  // Every console write of the kernel comes here: no division on the way.
  unsigned const first = len < _size - _pos ? unsigned(len) : _size - _pos;
  // Copies up to the ring's end, then the rest from its start: size 8, position 6 and length 5 put
  // 2 bytes at 6 and 3 at 0. The position becomes 11 - 8 = 3; as len is below _size here, one
  // subtraction is enough.
  memcpy(_buf + _pos, text, first);
  if (first < len)
    memcpy(_buf, text + first, len - first);
  _pos += unsigned(len);
  if (_pos >= _size)
    _pos -= _size;
  _fill = _fill + len > _size ? _size : _fill + unsigned(len);
}

// The console's own line ends (carriage returns) come back with the
// printing; a NUL prints nothing.
void Kmon_console_ring::print(unsigned from, unsigned to) const
{
  for (unsigned i = from; i < to; ++i)
    if (char c = at(i); c && c != '\r')
      putchar(c);
}

bool Kmon_console_ring::nothing_to_show() const
{
  if (!_buf)
    {
      puts("use -out_buf=<size> to enable output buffer");
      return true;
    }
  if (!_fill)
    {
      printf("<empty>\n");
      return true;
    }
  return false;
}

void Kmon_console_ring::show(int n) const
{
  if (nothing_to_show())
    return;
  if (n <= 0)
    {
      unsigned lines = 0;
      unsigned start = 0;
      for (unsigned i = 0; i < _fill; ++i)
        if (at(i) == '\n')
          {
            print(start, i + 1);
            start = i + 1;
            if (!dbg_pager(&lines))
              return;
          }
      print(start, _fill);
      putchar('\n');
      return;
    }

  // Line ends at the tail are skipped first, so they do not count as lines. For "a\nb\nc\n" and n
  // = 2 the scan back stops behind the second line end it meets and prints from "b". With fewer
  // lines than n it reaches 0 and prints everything.
  unsigned end = _fill;
  while (end && is_line_tail(at(end - 1)))
    --end;
  unsigned start = end;
  for (int ends = 0; start; --start)
    if (at(start - 1) == '\n' && ++ends == n)
      break;
  print(start, _fill);
  putchar('\n');
}

void Kmon_console_ring::search(char const *text) const
{
  if (nothing_to_show())
    return;
  char line[Line_size];
  unsigned len = 0;
  // Runs one step past the text and supplies a line end there, so an unfinished last line is
  // searched too.
  for (unsigned i = 0; i <= _fill; ++i)
    {
      char const c = i < _fill ? at(i) : '\n';
      if (c != '\n' && c != '\r' && c)
        line[len++] = c;
      // A line goes on until its end or 255 characters; a longer one is matched and printed in
      // pieces.
      if (c != '\n' && len < Line_size - 1)
        continue;
      line[len] = 0;
      if (contains(line, text))
        {
          print_highlighted(line, text);
          putchar('\n');
        }
      len = 0;
    }
  putchar('\n');
}
