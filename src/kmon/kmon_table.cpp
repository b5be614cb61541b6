/*
 * Runs a scrolling grid of cells on the debugger's terminal; a subclass supplies the sizes and
 * draws the cells. In show's loop, follow clamps the cursor and shifts the scroll offsets, draw
 * repaints the grid only when an offset changed or a redraw was asked for, and the next key goes
 * first to the subclass and then to move. Cursor rows and columns count the label cells, whereas
 * row_off and col_off count only scrolled cells; min_row and min_col convert between the two.
 */
#include "kmon/kmon_table.h"

#include <stdio.h>

#include "kmon/kmon_input.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"

unsigned Kmon_table::width() { return kmon_settings.width; }
unsigned Kmon_table::height() { return kmon_settings.height - 1 - _row_offset; }

unsigned Kmon_table::visible_rows()
{
  unsigned const h = height();
  return h < rows() ? h : rows();
}

// The blank after the last column may lie past the limit. With width 80 and columns of 8, label
// included, the ninth starts at 72 and ends at 80, so it still fits: the result is 9 and *used is
// 81.
unsigned Kmon_table::visible_columns(unsigned first, unsigned *used)
{
  unsigned w = 0, n = 0;
  unsigned const limit = width();
  if (label_col())
    {
      w = col_width(0) + 1;
      n = 1;
    }
  for (unsigned c = first < min_col() ? min_col() : first; c < cols(); ++c)
    {
      if (w + col_width(c) > limit)
        break;
      w += col_width(c) + 1;
      ++n;
    }
  if (used)
    *used = w;
  return n;
}

// With a label and columns all 8 wide, first 3 and col 5 give 9 + 9 + 9 = 27.
unsigned Kmon_table::column_x(unsigned first, unsigned col)
{
  if (label_col() && col == 0)
    return 0;
  unsigned x = label_col() ? col_width(0) + 1 : 0;
  for (unsigned c = first < min_col() ? min_col() : first; c < col; ++c)
    x += col_width(c) + 1;
  return x;
}

void Kmon_table::draw(unsigned row_off, unsigned col_off, unsigned nrows, unsigned ncols)
{
  unsigned const first_col = min_col() + col_off;
  unsigned const first_row = min_row() + row_off;
  unsigned drawn = 0;
  for (unsigned i = 0; i < nrows; ++i, ++drawn)
    {
      // Index 0 shows label row 0 at any offset. With a label row and row_off 5, i = 1 shows row
      // 6.
      unsigned const r = label_row() && i == 0 ? 0 : first_row + i - min_row();
      unsigned used = 0;
      for (unsigned j = 0; j < ncols; ++j)
        {
          unsigned const c = label_col() && j == 0 ? 0 : first_col + j - min_col();
          if (j)
            {
              before_col(c);
              putchar(' ');
              ++used;
            }
          draw_entry(r, c);
          used += col_width(c);
        }
      // A full-width table erases to the end of the line; a narrower one pads with blanks up to
      // its own width. The comparison keeps the unsigned difference from wrapping.
      if (width() == kmon_settings.width)
        printf("\033[K");
      else if (used < width())
        printf("%*s", int(width() - used), "");
      putchar('\n');
    }
  for (; drawn < height(); ++drawn)
    printf("\033[K\n");
}

void Kmon_table::follow(Cursor *c)
{
  unsigned const nrows = rows(), ncols = cols();
  if (c->row >= nrows)
    c->row = nrows ? nrows - 1 : 0;
  if (c->col >= ncols)
    c->col = ncols ? ncols - 1 : 0;
  if (c->row < min_row())
    c->row = min_row();
  if (c->col < min_col())
    c->col = min_col();

  // With 10 data rows and the cursor on data row 12, the offset becomes 3, which puts the cursor
  // on the last visible row.
  unsigned const data_rows = visible_rows() - min_row();
  unsigned const row = c->row - min_row();
  if (row < c->row_off)
    c->row_off = row;
  else if (data_rows && row >= c->row_off + data_rows)
    c->row_off = row - data_rows + 1;

  // Column widths can differ, so the offset advances one column at a time and the fit is measured
  // again after each step.
  unsigned const col = c->col - min_col();
  if (col < c->col_off)
    c->col_off = col;
  else
    while (col >= c->col_off + visible_columns(min_col() + c->col_off, nullptr) - min_col())
      ++c->col_off;
}

bool Kmon_table::move(int key, Cursor *c)
{
  unsigned const page = visible_rows() - min_row();
  unsigned const last_row = rows() - 1, last_col = cols() - 1;
  switch (key)
    {
    case Key_home:
    case 'H':
      *c = { min_row(), min_col(), 0, 0 };
      return true;
    case Key_page_down:
    case 'J':
      // The offset moves with the cursor but stops where the last page is still full: 30 rows with
      // 10 visible stop at 20.
      c->row = c->row + page > last_row ? last_row : c->row + page;
      c->row_off += page;
      if (c->row_off > rows() - visible_rows())
        c->row_off = rows() - visible_rows();
      return true;
    case Key_page_up:
    case 'K':
      c->row = c->row >= min_row() + page ? c->row - page : min_row();
      c->row_off = c->row_off > page ? c->row_off - page : 0;
      return true;
    case Key_end:
    case 'L':
      // Only the cursor moves here; follow brings the offsets along on the next pass of show.
      c->row = last_row;
      c->col = last_col;
      return true;
    case Key_left:
    case 'h':
      if (c->col > min_col())
        --c->col;
      else if (c->row > min_row())
        {
          --c->row;
          c->col = last_col;
        }
      return true;
    case Key_right:
    case 'l':
      if (c->col < last_col)
        ++c->col;
      else if (c->row < last_row)
        {
          ++c->row;
          c->col = min_col();
        }
      return true;
    case Key_down:
    case 'j':
      if (c->row < last_row)
        ++c->row;
      return true;
    case Key_up:
    case 'k':
      if (c->row > min_row())
        --c->row;
      return true;
    default:
      return false;
    }
}

int Kmon_table::show(unsigned row, unsigned col)
{
  Cursor c = { row, col, 0, 0 };
  Cursor drawn = { 0, 0, ~0u, ~0u };
  bool redraw = true;
  for (;;)
    {
      follow(&c);
      if (redraw || c.row_off != drawn.row_off || c.col_off != drawn.col_off)
        {
          dbg_cursor(_row_offset + 1, 1);
          draw(c.row_off, c.col_off, visible_rows(), visible_columns(min_col() + c.col_off, nullptr));
          drawn = c;
          redraw = false;
        }
      print_status(c.row, c.col);
      // With _row_offset 1, row 12 and row_off 3, sy is 11. Rows count from 1 here but sx counts
      // from 0, hence the sx + 1 for dbg_cursor.
      unsigned const sy = _row_offset + 1 + min_row() + c.row - min_row() - c.row_off;
      unsigned const sx = column_x(min_col() + c.col_off, c.col);
      dbg_cursor(sy, sx + 1);

      int const k = dbg_getkey();
      // The subclass may move the cursor through the two pointers; follow corrects the result
      // before it is used for drawing.
      switch (key(k, &c.row, &c.col))
        {
        case Redraw:
          redraw = true;
          break;
        case Edit_cell:
          if (edit_entry(c.row, c.col, sx, sy))
            {
              dbg_cursor(sy, sx + 1);
              draw_entry(c.row, c.col);
            }
          break;
        case Handled:
          break;
        case Leave_1:
          return 1;
        case Leave_0:
          return 0;
        case Not_handled:
          if (k == Key_esc)
            {
              dbg_clear_status();
              return 0;
            }
          // Only a key that move declines is offered as a command key, and the loop goes on unless
          // that call returns true.
          if (!move(k, &c) && dbg_push_command_key(k))
            return 0;
          break;
        }
    }
}
