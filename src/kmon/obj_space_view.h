#pragma once
// The capability table of a task as a table view: each cell one slot with
// its object's debug id, rights and type. The key "o" in the object list
// opens it for a task, or for a thread's task.

#include "kmon/kmon_table.h"
#include "kmon/kobject_handler.h"

class Obj_space;

class Kmon_obj_space_view final : public Kmon_table, public Kmon_kobject_handler
{
public:
  enum : unsigned
  {
    Label_width = 6,
    Cell_width = 16,
  };

  Kmon_obj_space_view() : Kmon_table(1), Kmon_kobject_handler(nullptr) {}

  unsigned col_width(unsigned col) override { return col ? Cell_width : Label_width; }
  unsigned cols() override;
  unsigned rows() override;
  void draw_entry(unsigned row, unsigned col) override;
  Key_result key(int key, unsigned *row, unsigned *col) override;
  void print_status(unsigned row, unsigned col) override;

  // "o" on a task or a thread of a task.
  bool key(Kobject *o, int key) override;
  char const *extra_text(Kobject *o) override;

  // The table of space from slot 0 on, until Home or Escape leaves it.
  void show_space(Obj_space *space);

  // The slot a cell shows.
  Mword slot(unsigned row, unsigned col) { return row * (cols() - 1) + col - 1; }

private:
  // The object in slot and its rights, or null.
  Kobject *object(Mword slot, Unsigned8 *rights);

  Obj_space *_space = nullptr;
  bool _raw = false;
};
