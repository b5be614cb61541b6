// "d": the memory dump of the current thread's task, of a given task, or
// of physical memory, at an address read after the space.

#include <stdio.h>

#include "kern/task.h"
#include "kern/thread.h"
#include "kmon/dump_view.h"
#include "kmon/gzip_console.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_mem.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_list.h"
#include "types/static_object.h"

namespace {

// Views keep a pointer to this table, so it has to outlive them.
Kmon_dump_memory const kernel_memory = { Kmon::peek_task, Kmon::poke_task, Kmon_space_name };

Task *current_task()
{
  Thread *const t = dbg_current_thread();
  return t ? t->task() : nullptr;
}

// The task a "%q" reference names: a task, or a thread's task.
Task *task_of(Kobject *o)
{
  // The kind is checked before each cast, as the reference may name any kernel object; other kinds
  // and null end in the null below.
  if (o && Kmon_kobject_list::is_task(o))
    return static_cast<Task *>(o);
  if (o && Kmon_kobject_list::is_thread(o))
    return static_cast<Thread *>(o)->task();
  return nullptr;
}

// The command's input is read in steps. Each call of action finds its step by comparing *fmt with
// the format arrays below, then either shows the dump or stores the next format and its
// destination and returns a reparse code.
class Dump_module final : public Kmon_module
{
public:
  Dump_module() : Kmon_module("INFO") {}

  Action_code action(int, void **args, char const **fmt, int *next_key) override
  {
    // The pointers are compared, not the text, so a step is recognised only when *fmt is the very
    // array set earlier.
    if (*fmt == Task_fmt)
      {
        Task *const t = task_of(static_cast<Kobject *>(_object));
        if (!t)
          {
            puts(" invalid task");
            return Error;
          }
        _space = t;
        return read_address(args, fmt);
      }
    if (*fmt == Address_fmt || *fmt == Digits_fmt)
      return show();
    // The first key of the argument, or of " addr=".
    if (*fmt == Cmd_fmt)
      _space = current_task();
    // When the key comes from the " addr=" prompt, _space still holds the current task chosen at
    // the first key.
    if (_key == 't')
      {
        dbg_echo('t');
        *args = &_object;
        *fmt = Task_fmt;
        return Reparse;
      }
    if (_key == 'p')
      {
        dbg_echo('p');
        fputs(" [phys-mem]", stdout);
        _space = Kmon_physical;
        return read_address(args, fmt);
      }
    // The key is already the address's first digit, so it is handed back through next_key and read
    // again as part of the number. With "d8000" the 8 arrives here and the address still becomes
    // 0x8000.
    if (kobj_hex_digit(char(_key)) >= 0)
      {
        *next_key = _key;
        *args = &_address;
        *fmt = Digits_fmt;
        return Reparse_keep_key;
      }
    // Ending the input without a digit shows the dump at whatever _address holds.
    if (_key == Key_cr || _key == Key_lf || _key == ' ')
      return show();
    *args = &_key;
    *fmt = Key_fmt;
    // Any other key is dropped and the prompt asks for a new one.
    return Reparse;
  }

  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  Action_code read_address(void **args, char const **fmt)
  {
    *args = &_address;
    *fmt = Address_fmt;
    return Reparse;
  }

  Action_code show()
  {
    // Level 0 marks the outermost dump, where Home moves the cursor instead of leaving.
    Kmon_dump_view view(&kernel_memory, _space, 0);
    dbg_clear_screen(0);
    view.show_at(_address);
    return Stay;
  }

  static constexpr char const Cmd_fmt[] = "%C";
  static constexpr char const Key_fmt[] = " addr=%C";
  static constexpr char const Task_fmt[] = " task=%q";
  static constexpr char const Address_fmt[] = " addr=%8x";
  static constexpr char const Digits_fmt[] = "%8x";

  static inline unsigned char _key = 0;
  static inline void *_object = nullptr;
  static inline Task *_space = nullptr;
  // Being static, it starts at 0 and outlives a single command.
  static inline Unsigned32 _address = 0;
  static constexpr Cmd _cmds[1] = {
    { 0, "d", "dump", Cmd_fmt, "d[t<taskno>|p]<addr>\tdump memory of given/current task at <addr>, or physical",
      &_key },
  };
};

Static_object<Dump_module> dump_module;

}

void kmon_init_dump()
{
  dump_module.construct();
  // Gives the view's D key its way to an archive; while the pointer is null, the key has no
  // effect.
  Kmon_dump_view::gzip_output = dbg_with_gzip_output;
}
