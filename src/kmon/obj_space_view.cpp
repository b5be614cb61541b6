/*
 * Draws a capability table as a grid and lets the user act on the objects in it. As a handler, the
 * class opens the grid for a task; as a table, it draws cells, prints the status and takes keys.
 * All of these look the slot up again through object, so a capability that has gone shows as
 * invalid. Keys the grid does not use go to the handlers of the object under the cursor, which can
 * open another grid on top of this one.
 */
#include "kmon/obj_space_view.h"

#include <stdio.h>

#include "kern/obj_space.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_list.h"
#include "lib/libc_k/snprintf.h"

namespace {

enum : Mword
{
  Slots = 0x100000,     // the rows cover this many slots
  Right_w = 0x1,
  Right_s = 0x2,
  Right_d = 0x8,
  Type_width = 7,       // visible characters of the type name
};

enum : unsigned
{
  Describe_size = 128,
  Extra_size = 80,
  Key_row = 3,
};

// A thread stands for the task it runs in. Null means there is no table to show, and both key and
// extra_text then offer nothing.
Task *task_of(Kobject *o)
{
  if (Kmon_kobject_list::is_task(o))
    return static_cast<Task *>(o);
  if (Kmon_kobject_list::is_thread(o))
    return static_cast<Thread *>(o)->task();
  return nullptr;
}

}

// Each slot cell takes one column more than its width as a gap. A width of 80 gives 74 / 17 = 4
// slot columns, and the label makes 5.
unsigned Kmon_obj_space_view::cols() { return (width() - Label_width) / (Cell_width + 1) + 1; }
unsigned Kmon_obj_space_view::rows() { return unsigned(Slots / (cols() - 1)); }

// rights is written only when an object is returned, so callers must not use it after null.
Kobject *Kmon_obj_space_view::object(Mword s, Unsigned8 *rights)
{
  Obj_space::Entry const *const e = _space ? _space->entry(s) : nullptr;
  if (!e || !e->present())
    return nullptr;
  *rights = e->rights();
  return static_cast<Kobject *>(e->iface()->debug_record());
}

void Kmon_obj_space_view::draw_entry(unsigned row, unsigned col)
{
  if (!col)
    {
      // The label is the slot in column 1; with four slot columns, row 2 is labelled 8.
      printf("%06lx", (unsigned long)slot(row, 1));
      return;
    }
  Unsigned8 rights;
  Kobject *const o = object(slot(row, col), &rights);
  if (!o)
    printf("       --       ");
  else if (_raw)
    printf("%16lx", (unsigned long)(_space->entry(slot(row, col))->obj));
  else
    {
      char const *const type = kobj_type_name(o);
      // Five digits, three rights, a space and seven type characters make the 16 of a cell. Escape
      // sequences in the type take no room on screen, so their length is added to the padding
      // width.
      printf("%05lx%c%c%c %-*s", (unsigned long)o->debug_id, rights & Right_d ? 'D' : '-',
             rights & Right_s ? 'S' : '-', rights & Right_w ? 'W' : '-',
             int(Type_width + dbg_escape_length(type)), type);
    }
}

Kmon_table::Key_result Kmon_obj_space_view::key(int key, unsigned *row, unsigned *col)
{
  if (key == ' ')
    {
      _raw = !_raw;
      return Redraw;
    }
  if (key == Key_home)
    return Leave_1;
  Unsigned8 rights;
  Kobject *const o = object(slot(*row, *col), &rights);
  if (!o)
    return Not_handled;
  // The handler's output starts at a fixed row instead of in the middle of the cell.
  dbg_cursor(Key_row, 1);
  // A handler may have drawn over the grid, so a key it took leads to a redraw.
  return kobj_handle_key(o, key) ? Redraw : Not_handled;
}

void Kmon_obj_space_view::print_status(unsigned row, unsigned col)
{
  Mword const s = slot(row, col);
  Unsigned8 rights = 0;
  Kobject *const o = object(s, &rights);
  // The extra text goes on the line above the status line. It is padded to the full width, or the
  // line is erased for an empty slot, so no old text remains.
  dbg_cursor(kmon_settings.height - 1, 1);
  if (!o)
    {
      printf("\033[K");
      dbg_status_line("objs", "<Space>=mode", "%lx: -- INVALID --", (unsigned long)s);
      return;
    }
  char text[Describe_size], extra[Extra_size];
  Strbuf t = { text, sizeof(text) }, e = { extra, sizeof(extra) };
  text[0] = extra[0] = '\0';
  kobj_describe(&t, &e, o, true);
  printf("%-*s", int(kmon_settings.width), extra);
  dbg_status_line("objs", "<Space>=mode", "%lx_r%02x: %.*s", (unsigned long)s, unsigned(rights),
                  int(sizeof(text)), text);
}

void Kmon_obj_space_view::show_space(Obj_space *space)
{
  _space = space;
  dbg_clear_screen(1);
  Kmon_table::show(0, 0);
}

bool Kmon_obj_space_view::key(Kobject *o, int key)
{
  if (key != 'o')
    return false;
  Task *const t = task_of(o);
  if (!t)
    return false;
  // A nested table view: the one being shown comes back afterwards.
  Obj_space *const outer = _space;
  bool const raw = _raw;
  show_space(t->obj_space());
  // Restoring also matters without an outer view: a null _space becomes null again and does not
  // keep pointing at a table that may go away.
  _space = outer;
  _raw = raw;
  return true;
}

char const *Kmon_obj_space_view::extra_text(Kobject *o) { return task_of(o) ? "o=objspace" : nullptr; }
