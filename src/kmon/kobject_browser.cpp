/*
 * Connects three debugger commands to the object views. One looks up the object at an address and
 * prints it through its typed handler, or as a plain line if that yields nothing; the other two
 * open a Kmon_kobject_list, unfiltered at first or limited to tasks. kmon_init_kobject_browser
 * constructs both static modules.
 */
#include "kmon/kobject_browser.h"

#include <stdio.h>

#include "kmon/kmon_module.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_handler.h"
#include "kmon/kobject_list.h"
#include "lib/libc_k/snprintf.h"
#include "types/static_object.h"

namespace {

enum : unsigned { Line_size = 128 };

// "K": the typed handler's view of the object at an address, or its line.
void show_one(void const *addr)
{
  putchar('\n');
  Kobject *const o = kobj_at(addr);
  if (!o)
    puts("Not a kobj.");
  else
    {
      Kmon_kobject_handler *const h = kobj_handler_find(o);
      // A typed handler without a view returns 0 from show, so it takes the same fallback as an
      // object without a handler.
      if (!h || !h->show(o, 0))
        {
          char line[Line_size];
          Strbuf b = { line, sizeof(line) };
          line[0] = '\0';
          kobj_describe(&b, nullptr, o, false);
          printf("Kobj w/o handler: %s\n", line);
        }
    }
  putchar('\n');
}

// The command id selects the action. The "K" entry hands out the address of _addr as the target of
// its "%p" argument, and action reads the address from there.
class Kobject_module final : public Kmon_module
{
public:
  Kobject_module() : Kmon_module("INFO") {}

  Action_code action(int id, void **, char const **, int *) override
  {
    if (id == Cmd_show)
      show_one(reinterpret_cast<void const *>(_addr));
    else
      {
        // The list is new for each command, so it starts in the first mode again.
        Kmon_kobject_list list;
        list.show();
      }
    return Stay;
  }

  int num_cmds() const override { return 2; }
  Cmd const *cmds() const override { return _cmds; }

private:
  enum : int { Cmd_show = 0, Cmd_list = 1 };

  Mword _addr = 0;
  Cmd const _cmds[2] = {
    { Cmd_show, "K", "kobj", "%p", "K<kobj_ptr>\tshow information for kernel object", &_addr },
    { Cmd_list, "Q", "listkobj", "", "Q\tshow information for kernel objects", nullptr },
  };
};

// A list built from a filter has no modes, so it stays on tasks for as long as it is open.
class Space_list_module final : public Kmon_module
{
public:
  Space_list_module() : Kmon_module("INFO") {}

  Action_code action(int, void **, char const **, int *) override
  {
    Kmon_kobject_list list(Kmon_kobject_list::is_task);
    list.show();
    return Stay;
  }

  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  Cmd const _cmds[1] = {
    { 0, "s", "spacelist", "", "s\tshow task list", nullptr },
  };
};

Static_object<Kobject_module> kobject_module;
Static_object<Space_list_module> space_list_module;

}

void kmon_init_kobject_browser()
{
  kobject_module.construct();
  space_list_module.construct();
}
