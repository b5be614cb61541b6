#pragma once
// The memory dump: a table of 32-bit words of an address space, a row of
// (columns - 1) words after the row's address, over the whole 32-bit
// range. Words can be shown as bytes or characters, edited, followed as
// pointers into nested dumps (8 deep at most) and highlighted near a value.

#include "kmon/kmon_table.h"
#include "types/types.h"

class Task;

// How the dump reaches memory; the kernel's are the debugger's memory
// access, host tests bring their own.
struct Kmon_dump_memory
{
  int (*peek)(Task *space, Address a, void *buf, Mword len);
  int (*poke)(Task *space, Address a, void const *buf, Mword len);
  void (*space_name)(Task *space, char *buf, unsigned size);
};

class Kmon_dump_view final : public Kmon_table
{
public:
  enum : unsigned
  {
    Address_width = 8,
    Word_width = 8,
    Char_width = 4,
    Max_level = 8,
  };

  Kmon_dump_view(Kmon_dump_memory const *mem, Task *space, unsigned level)
  : Kmon_table(0), _mem(mem), _space(space), _level(level)
  {}

  unsigned col_width(unsigned col) override { return col && _mode == 'c' ? Char_width : Word_width; }
  unsigned cols() override;
  unsigned rows() override;
  void draw_entry(unsigned row, unsigned col) override;
  Key_result key(int key, unsigned *row, unsigned *col) override;
  void print_status(unsigned row, unsigned col) override;
  bool edit_entry(unsigned row, unsigned col, unsigned sx, unsigned sy) override;

  // Shows the dump with the cursor on the word at a: 1 when Home left a
  // nested dump, 0 otherwise.
  int show_at(Address a);

  // The bytes one row covers, and the address of a cell.
  Mword row_bytes() { return (cols() - 1) * 4; }
  Address address_of(unsigned row, unsigned col) { return Address(row * row_bytes() + (col - 1) * 4); }
  // The cell of address a.
  void cell_of(Address a, unsigned *row, unsigned *col);

  char mode() const { return _mode; }

  // The highlight range of every dump: around a value c was pressed on.
  static Address highlight_low, highlight_high;

  // Runs fn with the output going into a gzip archive; false when there is
  // no archive to write to (then D does nothing).
  static bool (*gzip_output)(void (*fn)(void *arg), void *arg);

private:
  bool read(Address a, Mword *v) { return !_mem->peek(_space, a, v, sizeof(*v)); }
  Key_result page_step(bool forward, unsigned *row, unsigned *col);
  // D: the rows from one address to another, in words, into an archive.
  Key_result dump_rows();
  static void write_rows(void *range);

  Kmon_dump_memory const *_mem;
  Task *_space;
  unsigned _level;
  char _mode = 'd';
};

// "d" with its address argument.
void kmon_init_dump();
