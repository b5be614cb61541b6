/*
 * Draws and edits memory as a table and turns keys into cursor moves, mode changes and nested
 * dumps. The table base class calls in with a row and column; address_of and cell_of convert
 * between these and addresses, and every memory access goes through the peek and poke functions
 * the view was given. Following a word builds another view on the stack, one level deeper, with
 * the same memory and space. The highlight range is static and so shared by all levels, while the
 * mode belongs to each view.
 */
#include "kmon/dump_view.h"

#include <stdio.h>

#include "kmon/kmon_edit_word.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"

namespace {

enum : Address
{
  Page_size = 0x1000,
  Highlight_span = 0x100000,
  Highlight_top = 0xfffffffe,
};

enum : unsigned { Name_size = 32 };

char const Unreadable[] = "----------------";
char const Highlight[] = "\033[33;1m";

}

// Low above high is an empty range: nothing is highlighted until c is pressed.
Address Kmon_dump_view::highlight_low = 1;
Address Kmon_dump_view::highlight_high = 0;
bool (*Kmon_dump_view::gzip_output)(void (*fn)(void *arg), void *arg);

namespace {

struct Row_range
{
  Kmon_dump_view *view;
  unsigned first, last;
};

}

// Each word needs its own width plus a separator. A width of 80 gives (80 - 8) / 9 + 1 = 9
// columns: the address and eight words, 32 bytes a row. Character mode keeps this count, so a
// cell's address does not change with the mode. The width must be at least 17, or row_bytes would
// be 0 and divide by zero.
unsigned Kmon_dump_view::cols() { return (width() - Address_width) / (Word_width + 1) + 1; }

unsigned Kmon_dump_view::rows()
{
  // Rows that wrap past the top of the range are the ones from address 0.
  return unsigned(Mword(~Mword(0)) / row_bytes()) + 1;
}

// Column 0 is the row's address, hence the + 1. The low two bits are lost: with 32-byte rows
// 0x1026 becomes row 0x81, column 2, which address_of turns into 0x1024.
void Kmon_dump_view::cell_of(Address a, unsigned *row, unsigned *col)
{
  *row = unsigned(a / row_bytes());
  *col = unsigned((a % row_bytes()) / 4) + 1;
}

void Kmon_dump_view::draw_entry(unsigned row, unsigned col)
{
  if (!col)
    {
      printf("%0*lx", int(Address_width), (unsigned long)address_of(row, 1));
      return;
    }
  Mword v;
  int const w = int(col_width(col));
  if (!read(address_of(row, col), &v))
    {
      printf("%.*s", w, Unreadable);
      return;
    }
  switch (_mode)
    {
    case 'b':
      // Bytes run from the lowest up, so 0x12345678 prints as 78563412.
      for (unsigned i = 0; i < 4; ++i)
        printf("%02lx", (unsigned long)((v >> (8 * i)) & 0xff));
      return;
    case 'c':
      for (unsigned i = 0; i < 4; ++i)
        {
          unsigned const c = (v >> (8 * i)) & 0xff;
          putchar(c >= 32 && c <= 126 ? int(c) : '.');
        }
      return;
    default:
      // Zero and all ones print short, as 0 and -1, and are tested first, so they are not
      // highlighted even inside the range.
      if (v == 0)
        printf("%*lu", w, 0ul);
      else if (v == ~Mword(0))
        printf("%*d", w, -1);
      else if (v >= highlight_low && v <= highlight_high)
        printf("%s%08lx\033[m", Highlight, (unsigned long)v);
      else
        printf("%08lx", (unsigned long)v);
    }
}

void Kmon_dump_view::print_status(unsigned row, unsigned col)
{
  char name[Name_size];
  _mem->space_name(_space, name, sizeof(name));
  dbg_status_line("dump", _mode == 'd' ? "e=edit u=disasm D=dump <Space>=mode <CR>=goto addr" : "<Space>=mode",
                  "%c<%08lx> %s", _mode, (unsigned long)address_of(row, col), name);
}

Kmon_table::Key_result Kmon_dump_view::page_step(bool forward, unsigned *row, unsigned *col)
{
  // The first step goes to the edge of the current page, the next one a page further. Forward,
  // 0x1234 goes to 0x1ffc and then 0x2ffc; back, it goes to 0x1000 and then 0. At address 0 a step
  // back does nothing.
  Address const a = address_of(*row, *col);
  Address const page = a & ~(Page_size - 1);
  Address to;
  if (forward)
    to = a == page + Page_size - 4 ? a + Page_size : page + Page_size - 4;
  else if (a != page)
    to = page;
  else if (page)
    to = page - Page_size;
  else
    return Handled;
  cell_of(to, row, col);
  return Handled;
}

Kmon_table::Key_result Kmon_dump_view::key(int key, unsigned *row, unsigned *col)
{
  Address const a = address_of(*row, *col);
  Mword v;
  switch (key)
    {
    case '\r':
      {
        if (_mode != 'd' || _level >= Max_level || !read(a, &v))
          return Handled;
        Kmon_dump_view nested(_mem, _space, _level + 1);
        // Home in the nested dump yields 1, and this one is drawn again. Any other way out yields
        // 0 and leaves this dump as well.
        return nested.show_at(v) ? Redraw : Leave_0;
      }
    case ' ':
      _mode = _mode == 'd' ? 'b' : _mode == 'b' ? 'c' : 'd';
      return Redraw;
    case 'e':
      return _mode == 'd' ? Edit_cell : Handled;
    case 'c':
      if (_mode != 'd' || _level >= Max_level || !read(a, &v))
        return Handled;
      // Both ends are clamped so that the range cannot wrap: 0x1000 gives 0 to 0x101000.
      highlight_low = v < Highlight_span ? 0 : v - Highlight_span;
      highlight_high = v > Highlight_top - Highlight_span ? Highlight_top : v + Highlight_span;
      return Redraw;
    case 'r':
      return Redraw;
    case 'u':
      // No disassembler.
      return Handled;
    case 'D':
      return dump_rows();
    case Key_end:
    case 'L':
      return page_step(true, row, col);
    case Key_home:
    case 'H':
      // Home only pages back in the outermost dump; in a nested one it returns to the dump before.
      if (_level)
        return Leave_1;
      return page_step(false, row, col);
    default:
      return Not_handled;
    }
}

Kmon_table::Key_result Kmon_dump_view::dump_rows()
{
  if (!gzip_output)
    return Handled;
  dbg_cursor(height(), 1);
  fputs("[\033[K", stdout);
  Unsigned32 start, end;
  if (!dbg_read_number(&start, Word_width, 16, 0))
    return Redraw;
  putchar('-');
  // A reversed range must be refused here, because write_rows stops only on reaching the last row
  // exactly.
  if (!dbg_read_number(&end, Word_width, 16, 0) || end < start)
    return Redraw;
  char const mode = _mode;
  _mode = 'd';
  unsigned col;
  // Whole rows are written: the columns of start and end are ignored.
  Row_range range = { this, 0, 0 };
  cell_of(start, &range.first, &col);
  cell_of(end, &range.last, &col);
  gzip_output(write_rows, &range);
  _mode = mode;
  return Redraw;
}

// Static because the archive hook takes a plain function. The argument points into dump_rows'
// stack frame, so it is valid only during that call.
void Kmon_dump_view::write_rows(void *arg)
{
  Row_range const *r = static_cast<Row_range const *>(arg);
  Kmon_dump_view *const v = r->view;
  for (unsigned row = r->first;; ++row)
    {
      for (unsigned col = 0; col < v->cols(); ++col)
        {
          if (col)
            putchar(' ');
          v->draw_entry(row, col);
        }
      putchar('\n');
      if (row == r->last)
        break;
    }
}

bool Kmon_dump_view::edit_entry(unsigned row, unsigned col, unsigned sx, unsigned sy)
{
  Address const a = address_of(row, col);
  Mword old;
  // A word that cannot be read is not offered for editing.
  if (!read(a, &old))
    return false;
  dbg_status_line("dump", "<CR>=commit change", "edit <%08lx> = %08lx", (unsigned long)a, (unsigned long)old);
  dbg_cursor(sy, sx + 1);
  printf("%*s", int(Word_width), "");
  dbg_cursor(sy, sx + 1);
  Unsigned32 v;
  // Memory is written only when the input is committed; a cancelled edit leaves the word as it
  // was.
  if (dbg_read_word_commit(&v, 0))
    {
      Mword const w = v;
      _mem->poke(_space, a, &w, sizeof(w));
    }
  return true;
}

int Kmon_dump_view::show_at(Address a)
{
  _mode = 'd';
  unsigned row, col;
  cell_of(a, &row, &col);
  return show(row, col);
}
