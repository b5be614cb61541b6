/*
 * Draws a page of a subclass's items and runs the key loop that moves a cursor over them.
 * Everything rests on two steps: render turns an item into its line or rejects it by the filter,
 * and step walks with the subclass's seek over the items that render. The page is kept as item
 * pointers, _start for its first line, _last for its last drawn one and _current for the
 * selection, while the cursor is only a line number counted from _start. show places the page,
 * draws it, then handles keys until one asks for a redraw or leaves the list. Since render always
 * writes the same buffer, its result must be used or copied before the next call.
 */
#include "kmon/kmon_list.h"

#include <stdio.h>
#include <string.h>

#include "kmon/kmon_input.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"
#include "lib/libc_k/snprintf.h"

namespace {

enum : int
{
  Key_space = ' ',
  Far = 99999,          // steps that reach either end
  Cursor_line_size = 80,
};

// One line at a time: only the CPU that runs the command loop draws.
char line_buf[Kmon_list::Line_size];

enum : unsigned { First_row = 2 };  // of the page, below the header

// The row of the line under the cursor, above the status row.
unsigned cursor_text_row() { return kmon_settings.height - 1; }

void clear_cursor_text()
{
  dbg_cursor(cursor_text_row(), 1);
  printf("\033[K");
}

// The header is cut to the screen width so that it takes one row and the page can start at
// First_row.
void print_header(char const *text)
{
  dbg_clear_screen(1);
  printf("%.*s\033[K\n", int(kmon_settings.width), text);
}

}

// The four rows left out are the header, a free row, the cursor's text and the status row. With a
// height of 24 the page has 20 lines, in rows 2 to 21.
Kmon_list::Kmon_list() : _page_lines(kmon_settings.height - 4) {}

char const *Kmon_list::render(void *item)
{
  if (!item)
    return nullptr;
  int depth = 0;
  for (void *p = parent(item); p; p = parent(p))
    ++depth;
  Strbuf b = { line_buf, int(sizeof(line_buf)) };
  strbuf_printf(&b, "%*s", depth, "");
  show_item(&b, item);
  // The filter is matched against the finished line, indentation included, so an expression tied
  // to the line's start sees the blanks of a nested item.
  if (_filter[0] && !_regex.match(line_buf))
    return nullptr;
  return line_buf;
}

// *item moves only onto items that render, so when the walk runs out it rests on the last one that
// did. Asking for 5 steps with 2 such items ahead moves 2 and returns 2.
int Kmon_list::step(int count, void **item, char const **text)
{
  int const dir = count < 0 ? -1 : 1;
  int const want = count < 0 ? -count : count;
  void *at = *item;
  char const *t = nullptr;
  int made = 0;
  while (made < want && at)
    {
      void *next = at;
      char const *r = nullptr;
      // Items the filter rejects are passed over without being counted as steps.
      while (!r && seek(dir, &next))
        r = render(next);
      if (!r)
        break;
      at = next;
      t = r;
      ++made;
    }
  *item = at;
  if (text)
    *text = made ? t : render(at);
  return made;
}

bool Kmon_list::set_filter(char const *text)
{
  size_t const n = strnlen(text, sizeof(_filter) - 1);
  // memmove, because edit_filter passes _filter itself as the text.
  memmove(_filter, text, n);
  _filter[n] = '\0';
  // An empty filter is accepted without compiling anything, as render looks at _regex only when
  // _filter has text.
  if (!_filter[0] || _regex.compile(_filter))
    return true;
  _filter[0] = '\0';
  return false;
}

void Kmon_list::clear_filter()
{
  _filter[0] = '\0';
  _regex.clear();
}

void Kmon_list::place_page(Page *p)
{
  // A first item that the filter rejects gives way to the next one that passes. If none follows,
  // _start stays and the page is drawn empty.
  if (!render(_start))
    step(1, &_start);
  void *at = _start;
  for (unsigned line = 0; line < _page_lines; ++line)
    {
      if (at == _current)
        {
          p->cursor = line;
          return;
        }
      if (!step(1, &at))
        break;
    }
  // A current item elsewhere that passes the filter begins the page (a
  // jump lands there); one that does not gives way to the page's first.
  if (_current && render(_current))
    _start = _current;
  else
    _current = _start;
  p->cursor = 0;
}

void Kmon_list::draw_page(Page *p)
{
  dbg_cursor(First_row, 1);
  void *at = _start;
  char const *text = render(at);
  p->lines = 0;
  // _last follows each printed line, and the scrolling keys rely on it being the item in the
  // page's bottom line.
  _last = _start;
  while (text && p->lines < _page_lines)
    {
      printf("%s\033[K\n", text);
      _last = at;
      ++p->lines;
      if (!step(1, &at, &text))
        break;
    }
  // Blanks the rows that a longer page may have left behind.
  for (unsigned l = p->lines; l < _page_lines; ++l)
    printf("\033[K\n");
  // The new page can be shorter than the old one, so the cursor is pulled back to its last line,
  // or to 0 when it is empty.
  if (p->cursor >= p->lines)
    p->cursor = p->lines ? p->lines - 1 : 0;
}

void *Kmon_list::item_at(unsigned line)
{
  if (!render(_start))
    return nullptr;
  void *at = _start;
  return unsigned(step(int(line), &at)) == line ? at : nullptr;
}

// Returns true for a key it knows, even if nothing moved. *redraw becomes true only when _start
// moved, since a cursor move within the page needs no new drawing.
bool Kmon_list::cursor_key(int key, Page *p, bool *redraw)
{
  unsigned const last_line = p->lines ? p->lines - 1 : 0;
  switch (key)
    {
    case Key_home:
    case 'H':
      *redraw = step(-Far, &_start) > 0;
      p->cursor = 0;
      return true;
    case Key_page_down:
    case 'J':
      {
        // _last goes first to find how far the list still reaches, then _start follows by the same
        // count, so the last page stays full. With 20 lines and 5 items below, both move by 5.
        int const n = step(int(_page_lines), &_last);
        step(n, &_start);
        *redraw = n > 0;
        if (!n)
          p->cursor = last_line;
        return true;
      }
    case Key_page_up:
    case 'K':
      *redraw = step(-int(_page_lines), &_start) > 0;
      if (!*redraw)
        p->cursor = 0;
      return true;
    case Key_end:
    case 'L':
      {
        int const n = step(Far, &_last);
        step(n, &_start);
        *redraw = n > 0;
        // If _last could move, the page was full and its bottom line is _page_lines - 1; otherwise
        // the cursor goes to the last line drawn.
        p->cursor = n ? _page_lines - 1 : last_line;
        return true;
      }
    case Key_down:
    case 'j':
      if (p->cursor < last_line)
        ++p->cursor;
      else if (p->lines)
        {
          // Steps are tried on copies so that both ends of the page move or neither does.
          void *l = _last, *s = _start;
          if (step(1, &l) && step(1, &s))
            {
              _last = l;
              _start = s;
              *redraw = true;
            }
        }
      return true;
    case Key_up:
    case 'k':
      if (p->cursor)
        --p->cursor;
      else if (p->lines)
        *redraw = step(-1, &_start) > 0;
      return true;
    default:
      return false;
    }
}

bool Kmon_list::edit_filter()
{
  char before[sizeof(_filter)];
  memcpy(before, _filter, sizeof(before));
  dbg_status_line("filter", nullptr, "%s=%s", "Regexp", _filter);
  if (!dbg_edit_text(_filter, sizeof(_filter)))
    {
      // Escape keeps the filter there was.
      memcpy(_filter, before, sizeof(before));
      return true;
    }
  return set_filter(_filter);
}

void Kmon_list::show()
{
  // Both pointers outlive the call, so a list shown again resumes where it was left.
  if (!_start)
    _start = head();
  if (!_current)
    _current = _start;
  print_header(header());
  if (!head())
    {
      printf("[EMPTY]\n");
      return;
    }

  Page page = { 0, 0 };
  bool place = true;
  for (;;)
    {
      // Needed only when _current or _start was changed by something other than scrolling;
      // cursor_key keeps _start right by itself.
      if (place)
        place_page(&page);
      place = false;
      draw_page(&page);
      if (_filter[0])
        dbg_status_line("Objs", "<Space>=mode <Tab>=link <CR>=select /=filter", "%s (%s)", mode_name(), _filter);
      else
        dbg_status_line("Objs", "<Space>=mode <Tab>=link <CR>=select /=filter", "%s", mode_name());

      for (bool redraw = false; !redraw;)
        {
          char cursor_text[Cursor_line_size];
          char const *const t = render(item_at(page.cursor));
          // Copied out of the shared line buffer and cut to 79 characters; a line without an item
          // gives an empty text. The padding in the printf below wipes the previous text.
          snprintf(cursor_text, sizeof(cursor_text), "%s", t ? t : "");
          dbg_cursor(cursor_text_row(), 1);
          printf("%-*s", int(kmon_settings.width), cursor_text);
          dbg_cursor(First_row + page.cursor, 1);

          int const key = dbg_getkey();
          void *const under = item_at(page.cursor);
          if (cursor_key(key, &page, &redraw))
            continue;
          // _current is brought up to date here, for keys other than cursor keys, so the actions
          // below work on the item under the cursor. On an empty page it keeps its value.
          if (under)
            _current = under;
          switch (key)
            {
            case Key_tab:
              if (!under)
                break;
              if (void *const jump = follow_link(_current); jump != _current)
                {
                  _current = jump;
                  redraw = place = true;
                }
              break;
            case Key_lf:
            case Key_cr:
              // An empty page has nothing to select.
              if (!under)
                break;
              // Zero from the subclass ends the list. Otherwise the header and page are drawn
              // again, as the item's own view may have used the screen.
              if (!enter_item(_current))
                {
                  clear_cursor_text();
                  return;
                }
              print_header(header());
              redraw = true;
              break;
            case Key_esc:
              dbg_clear_status();
              clear_cursor_text();
              return;
            case Key_space:
              // The mode changes first, because valid_item then maps both pointers to items that
              // exist in the new mode.
              next_mode();
              _current = valid_item(_current);
              _start = valid_item(_start);
              redraw = place = true;
              break;
            case '/':
              if (!edit_filter())
                {
                  dbg_status_line("search", "Error in regexp", nullptr);
                  dbg_getkey();
                }
              // If the new filter rejects the current item, the next one that passes is taken.
              // When none follows, place_page falls back to the page's first item.
              if (!render(_current))
                step(1, &_current);
              redraw = place = true;
              break;
            case 's':
              next_sort();
              redraw = place = true;
              break;
            default:
              // The subclass is asked first. A key it does not handle is offered as a debugger
              // command; if that is accepted the list closes, so that the command loop can run it.
              if (!(under && handle_key(_current, key)) && dbg_push_command_key(key))
                {
                  clear_cursor_text();
                  return;
                }
              print_header(header());
              redraw = true;
              break;
            }
        }
    }
}
