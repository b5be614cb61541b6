// Screen helpers of the debugger's views.

#include "kmon/kmon_screen.h"

#include <stdio.h>
#include <string.h>

#include "kmon/kmon_input.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"

// Drives the terminal with escape sequences and turns keys into text, numbers or cursor moves.
// Text and number entry loop on dbg_getkey and echo what they accept. dbg_scroll_key prints
// nothing: it copies the caller's position into a Scroll_cursor, applies the key there and writes
// the result back only if the key was handled. Terminal rows and columns count from 1, scroll
// positions from 0.
void dbg_cursor(unsigned row, unsigned column)
{
  printf("\033[%u;%uH", row, column);
}

void dbg_scroll_region(unsigned top, unsigned bottom)
{
  if (!top && !bottom)
    fputs("\033[r", stdout);
  else
    printf("\033[%u;%ur", top, bottom);
}

void dbg_clear_screen(int mode)
{
  unsigned const h = kmon_settings.height;
  if (mode == 1)
    {
      // From the bottom row each newline scrolls the screen by one, so h of them move all the old
      // rows out.
      dbg_cursor(h, 1);
      for (unsigned i = 0; i < h; ++i)
        putchar('\n');
      fputs("\033[K", stdout);
    }
  else
    {
      dbg_cursor(1, 1);
      // Clears rows 1 to h - 1 only, 24 of 25 for example, so the status row keeps its content and
      // nothing scrolls.
      for (unsigned i = 0; i + 1 < h; ++i)
        fputs("\033[K\n", stdout);
    }
  dbg_cursor(1, 1);
}

void dbg_print_line()
{
  for (unsigned i = 0; i < kmon_settings.width; ++i)
    putchar('-');
}

// Editing happens in buf itself, so changes made before Escape stay there. The existing text is
// not printed here, yet backspace erases on screen as if it stood just before the cursor.
int dbg_edit_text(char *buf, unsigned size)
{
  unsigned len = unsigned(strlen(buf));
  for (;;)
    {
      int const c = dbg_getkey();
      if (c == Key_esc)
        {
          dbg_clear_status();
          return 0;
        }
      if (c == Key_cr)
        return 1;
      if (c == Key_backspace || c == Key_del)
        {
          if (len)
            {
              buf[--len] = 0;
              fputs("\b \b", stdout);
            }
          continue;
        }
      // The upper bound keeps cursor keys such as 0x1b2 out of the text, and len + 1 < size
      // reserves the last byte for the NUL.
      if (c >= ' ' && c <= 0xff && len + 1 < size)
        {
          putchar(c);
          buf[len++] = char(c);
          buf[len] = 0;
        }
    }
}

namespace {

int digit_value(int c, unsigned base)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}

// Escape leaves *result alone, while Return or space with nothing typed stores 0 and still returns
// 0. The digits-th digit ends the entry without Return. The value must fit 32 bits, so at most
// eight digits suit base 16.
int dbg_read_number(Unsigned32 *result, unsigned digits, unsigned base, int first_key)
{
  Unsigned32 value = 0;
  unsigned typed = 0;
  int c = first_key ? first_key : dbg_getkey();
  for (;; c = dbg_getkey())
    {
      if (c == Key_esc)
        return 0;
      if (c == ' ' || c == Key_lf || c == Key_cr)
        {
          *result = value;
          return typed ? 1 : 0;
        }
      // For "0x1f" the "x" erases the "0" before it, so the prefix uses up none of the allowed
      // digits.
      bool const erase = c == Key_backspace || c == Key_del
                         // A typed "0x" prefix disappears again.
                         || (base == 16 && c == 'x' && typed && !value);
      if (erase)
        {
          if (typed)
            {
              // Undoes the last value * base + d: 0x12 becomes 0x1.
              value /= base;
              --typed;
              fputs("\b \b", stdout);
            }
          continue;
        }
      int const d = digit_value(c, base);
      if (d < 0)
        continue;
      putchar(c);
      value = value * base + unsigned(d);
      if (++typed == digits)
        {
          *result = value;
          return 1;
        }
    }
}

namespace {

// The cursor as the scroll keys see it.
struct Scroll_cursor
{
  Kmon_scroll const &s;
  unsigned p, r, c, last;

  explicit Scroll_cursor(Kmon_scroll const &s)
  : s(s), p(*s.first), r(*s.row), c(s.column ? *s.column : 0),
    last(s.last_position ? s.last_position
                         : s.line_length * (s.page_lines - 1 + s.last_first) - 1)
  {}

  unsigned last_line() const { return last / s.line_length; }
  unsigned line() const { return p + r; }

  // Puts the cursor on absolute line n, scrolling as little as needed.
  void go_line(unsigned n)
  {
    if (n < p)
      p = n;
    else if (n >= p + s.page_lines)
      p = n - s.page_lines + 1;
    r = n - p;
    if (s.line_length * n + c > last)
      c = last - s.line_length * n;
  }

  bool apply(int key);
};

bool Scroll_cursor::apply(int key)
{
  unsigned const page = s.page_lines;
  switch (key)
    {
    case Key_home: case 'H':
      p = r = c = 0;
      return true;
    case Key_page_down: case 'J':
      // With 20 lines a page and last_first 50, p goes 0, 20, 40, 50; one more press puts the
      // cursor on the last line.
      if (p + page <= s.last_first)
        p += page;
      else if (p != s.last_first)
        p = s.last_first;
      else
        {
          go_line(last_line());
          return true;
        }
      go_line(p + r > last_line() ? last_line() : p + r);
      return true;
    case Key_page_up: case 'K':
      // The row is kept while the page moves; once p is 0, further presses clear first the row,
      // then the column.
      if (p >= page)
        p -= page;
      else if (p)
        p = 0;
      else if (r)
        r = 0;
      else
        c = 0;
      return true;
    case Key_end: case 'L':
      p = s.last_first;
      c = s.column ? last % s.line_length : 0;
      go_line(last_line());
      return true;
    case Key_left: case 'h':
      // Without a column the key counts as unhandled, so the caller may give "h" another meaning;
      // "l" works likewise.
      if (!s.column)
        return false;
      if (c)
        --c;
      else if (line())
        {
          c = s.line_length - 1;
          go_line(line() - 1);
        }
      return true;
    case Key_right: case 'l':
      if (!s.column)
        return false;
      // On the last position the key is still taken but moves nothing, which also keeps go_line()
      // within the text.
      if (s.line_length * line() + c + 1 > last)
        return true;
      if (c + 1 < s.line_length)
        ++c;
      else
        {
          c = 0;
          go_line(line() + 1);
        }
      return true;
    case Key_down: case 'j':
      if (line() < last_line())
        go_line(line() + 1);
      return true;
    case Key_up: case 'k':
      if (line())
        go_line(line() - 1);
      return true;
    default:
      return false;
    }
}

}

// For an unhandled key neither *changed nor the position is written. *changed is worked out before
// *s.first is overwritten, and stays false when only the row or column moves.
int dbg_scroll_key(int key, Kmon_scroll const &s, bool *changed)
{
  Scroll_cursor cur(s);
  if (!cur.apply(key))
    return 0;
  *changed = cur.p != *s.first;
  *s.first = cur.p;
  *s.row = cur.r;
  if (s.column)
    *s.column = cur.c;
  return 1;
}

bool dbg_leave_key(int key)
{
  if (key != Key_esc)
    return dbg_push_command_key(key);
  dbg_clear_status();
  return true;
}
