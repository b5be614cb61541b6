/*
 * Shows page tables as a grid, one Ptab_view per table, and opens a nested view when the user
 * follows an entry. Both the "p" command and the browser key find a task through task_of() and
 * meet in show_ptab(), which starts at the root table. From there each view reads its entries by
 * physical address, and follow() goes on either to the next level or to a memory dump of the
 * mapped address. The nested views live on the stack of the views that opened them.
 */
#include "kmon/ptab_view.h"

#include <stdio.h>

#include "kern/kernel_task.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/arm/kernel_pdir.h"
#include "kmon/dump_view.h"
#include "kmon/kmon_mem.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_status.h"
#include "kmon/kobject_handler.h"
#include "kmon/kobject_list.h"
#include "kmon/ptab_cell.h"
#include "lib/libc_k/snprintf.h"
#include "types/static_object.h"

namespace {

typedef unsigned long ul;

enum : unsigned { Label_width = 8, Max_depth = 8 };
// Keeps bits 12 to 31 of an entry, the next table's physical address, and drops the attribute bits
// on both sides.
enum : Unsigned64 { Table_addr_mask = 0xfffff000 };

Kmon_dump_memory const kernel_memory = { Kmon::peek_task, Kmon::poke_task, Kmon_space_name };

// A null task stands for the kernel as well, so callers may pass either null or kernel_task().
bool is_kernel(Task *t) { return !t || t == kernel_task(); }

// One table of one level, read through its physical address: the kernel
// need not map the tables of a task.
class Ptab_view final : public Kmon_table
{
public:
  Ptab_view(Task *task, Address table_phys, unsigned level, Address base, unsigned depth)
  : Kmon_table(0), _task(task), _table(table_phys), _level(level), _base(base), _depth(depth)
  {}

  unsigned col_width(unsigned col) override { return col ? unsigned(Ptab_cell_width) : unsigned(Label_width); }
  // One label column plus as many cells as fit, each with a separating blank. A width of 80 gives
  // 72 / 17 = 4 cells and so 5 columns; rows() then rounds up, 128 rows for 512 entries and 1 row
  // for 4.
  unsigned cols() override { return (width() - Label_width) / (Ptab_cell_width + 1) + 1; }
  unsigned rows() override { return (entries() + cols() - 2) / (cols() - 1); }

  void draw_entry(unsigned row, unsigned col) override
  {
    // The label column has no entry of its own and takes the address of the first cell in its row.
    unsigned const i = index(row, col == 0 ? 1 : col);
    if (!col)
      {
        if (i < entries())
          printf("%08lx", ul(va(i)));
        else
          printf("%8s", "");
        return;
      }
    if (i >= entries())
      {
        printf("%-16s", "   ###  ");
        return;
      }
    // Larger than the 16 visible columns because of the colour sequences: a cell with both marks
    // takes 34 bytes and the terminator.
    char cell[48];
    Strbuf b = { cell, sizeof(cell) };
    cell[0] = '\0';
    ptab_cell(&b, entry(i), _level, is_kernel(_task), _raw);
    fputs(cell, stdout);
  }

  void print_status(unsigned row, unsigned col) override
  {
    unsigned const i = index(row, col);
    dbg_status_line("p", "<Space>=mode <CR>=goto page/next level", "<level=%1d> <%08lx> task D:%lx", _level,
                    i < entries() ? ul(va(i)) : ~0ul, ul(is_kernel(_task) ? kernel_task()->debug_id
                                                                          : _task->debug_id));
  }

  Key_result key(int key, unsigned *row, unsigned *col) override
  {
    unsigned const i = index(*row, *col);
    switch (key)
      {
      case ' ':
        _raw = !_raw;
        return Redraw;
      case 'u':
        return Handled;
      // The root table has no view to return to, so the key is swallowed there.
      case Key_home:
        return _depth ? Leave_1 : Handled;
      case '\r':
        return i < entries() ? follow(i) : Handled;
      default:
        return Not_handled;
      }
  }

private:
  unsigned entries() const { return _level ? 512 : 4; }
  // Column 0 is the label, hence the - 1: with 5 columns, row 2 and column 3 give 2 * 4 + 3 - 1 =
  // 10.
  unsigned index(unsigned row, unsigned col) { return row * (cols() - 1) + col - 1; }
  Address va(unsigned i) const { return _base + Address(i) * Kernel_pdir::level_size(Kernel_pdir::Level(_level)); }
  Unsigned64 entry(unsigned i) const
  {
    // Starts at 0 so that a read which delivers nothing shows as an invalid entry.
    Unsigned64 e = 0;
    Kmon::peek_task(Kmon_physical, _table + i * sizeof(e), &e, sizeof(e));
    return e;
  }

  // Opens what entry i refers to; an invalid entry (bit 0 clear) does nothing. The base address
  // travels down with va(i), so the labels of a nested table are full virtual addresses and not
  // offsets.
  Key_result follow(unsigned i)
  {
    Unsigned64 const e = entry(i);
    if (!(e & 1))
      return Handled;
    int r;
    if (ptab_is_table(e, _level) && _depth < Max_depth)
      {
        Ptab_view next(_task, Address(e & Table_addr_mask), _level + 1, va(i), _depth + 1);
        dbg_clear_screen(0);
        r = next.show(0, 1);
      }
    else
      {
        Kmon_dump_view dump(&kernel_memory, is_kernel(_task) ? nullptr : _task, 1);
        dbg_clear_screen(0);
        r = dump.show_at(va(i));
      }
    dbg_clear_screen(0);
    // A nonzero result of the nested view brings this table back; zero closes this view too.
    return r ? Redraw : Leave_0;
  }

  Task *_task;
  Address _table;
  unsigned _level;
  Address _base;
  unsigned _depth;
  bool _raw = false;
};

// The kernel directory is known by its virtual address and must be translated first, while a task
// already supplies a physical one.
Address root_table(Task *t)
{
  if (is_kernel(t))
    return Kernel_pdir::kdir->virt_to_phys(reinterpret_cast<Address>(Kernel_pdir::kdir->l1()));
  return Address(t->l1_phys());
}

void show_ptab(Task *t)
{
  Ptab_view v(t, root_table(t), 0, 0, 0);
  dbg_clear_screen(0);
  v.show(0, 1);
}

Task *task_of(Kobject *o)
{
  if (o && Kmon_kobject_list::is_task(o))
    return static_cast<Task *>(o);
  if (Thread *const t = dbg_as_thread(o))
    return t->task();
  return nullptr;
}

class Ptab_module final : public Kmon_module
{
public:
  Ptab_module() : Kmon_module("INFO") {}

  Action_code action(int, void **, char const **, int *) override
  {
    // With no argument the current thread's task is taken, and without a current thread t stays
    // null, which shows the kernel's tables. An object that is neither task nor thread is refused.
    Task *t = task_of(static_cast<Kobject *>(_object));
    if (!_object)
      {
        Thread *const cur = dbg_current_thread();
        t = cur ? cur->task() : nullptr;
      }
    else if (!t)
      {
        puts(" invalid task");
        _object = nullptr;
        return Error;
      }
    // The argument buffer is static, so it is cleared on the error path as well; otherwise a later
    // plain "p" would reuse the old object.
    _object = nullptr;
    show_ptab(t);
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  static inline void *_object = nullptr;
  static constexpr Cmd _cmds[1] = {
    { 0, "p", "ptab", "%q", "p[<taskno>]\tshow pagetable of current/given task", &_object },
  };
};

Static_object<Ptab_module> ptab_module;

class Ptab_key final : public Kmon_kobject_handler
{
public:
  Ptab_key() : Kmon_kobject_handler(nullptr) {}
  // Claims the key only for a task or a thread; false reports it as not handled.
  bool key(Kobject *o, int key) override
  {
    Task *const t = key == 'p' ? task_of(o) : nullptr;
    if (!t)
      return false;
    show_ptab(t);
    return true;
  }
  char const *extra_text(Kobject *o) override { return task_of(o) ? "p=ptab" : nullptr; }
};

Static_object<Ptab_key> ptab_key;

}

void kmon_init_ptab_view()
{
  ptab_module.construct();
  kobj_handler_register(ptab_key.construct());
}
