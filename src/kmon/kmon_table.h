#pragma once
// The table widget of the debugger's views: a grid of cells of a subclass
// with a cursor, scrolled so that the cursor stays on the screen. Column 0
// can be a label that never scrolls (and row 0 likewise); the cursor
// moves over the other cells, from the end of a row on to the next.

#include "types/types.h"

class Kmon_table
{
public:
  // What the subclass's key operation asks for.
  enum Key_result : int
  {
    Not_handled = 0,
    Handled = 1,
    Redraw = 2,
    Edit_cell = 3,
    Leave_1 = 4,   // show returns 1
    Leave_0 = 5,   // show returns 0
  };

  // row_offset: rows of the screen above the table.
  explicit Kmon_table(unsigned row_offset) : _row_offset(row_offset) {}
  Kmon_table(Kmon_table const &) = delete;
  Kmon_table &operator=(Kmon_table const &) = delete;

  virtual unsigned col_width(unsigned col) = 0;
  virtual unsigned cols() = 0;
  virtual unsigned rows() = 0;
  // Called before the blank that separates column col from the one before.
  virtual void before_col(unsigned col) {}
  virtual void draw_entry(unsigned row, unsigned col) = 0;
  virtual Key_result key(int key, unsigned *row, unsigned *col) { return Not_handled; }
  virtual void print_status(unsigned row, unsigned col) = 0;
  virtual bool label_col() { return true; }
  virtual bool label_row() { return false; }
  virtual unsigned width();
  virtual unsigned height();
  // Edits the cell shown at screen column sx, row sy: true when it changed.
  virtual bool edit_entry(unsigned row, unsigned col, unsigned sx, unsigned sy) { return false; }

  // The table's loop from the cell at row, col until a key leaves it:
  // 1 or 0 as the key operation decides, 0 for Escape and a command key.
  int show(unsigned row, unsigned col);

  // The columns that fit the width from the scrolled column first on, the
  // label column included; *used the width they take with their blanks.
  unsigned visible_columns(unsigned first, unsigned *used);
  // The screen column (from 0) of col while first is the first scrolled one.
  unsigned column_x(unsigned first, unsigned col);
  // Draws rows rows and cols columns from the offsets on.
  void draw(unsigned row_off, unsigned col_off, unsigned rows, unsigned cols);

  // The cursor of show and the offsets that keep it visible.
  struct Cursor
  {
    unsigned row, col;
    unsigned row_off, col_off;
  };
  // The widget's own keys; false for a key it leaves alone.
  bool move(int key, Cursor *c);
  // Keeps the cursor inside the table and the offsets around it.
  void follow(Cursor *c);

private:
  unsigned min_row() { return label_row() ? 1 : 0; }
  unsigned min_col() { return label_col() ? 1 : 0; }
  unsigned visible_rows();

  unsigned _row_offset;
};
