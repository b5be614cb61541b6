/*
 * Finds the display string of a type descriptor by a linear search of a constant table, comparing
 * addresses.
 */
#include "kern/kobject_type_names.h"

#include "kern/factory.h"
#include "kern/icu.h"
#include "kern/ipc_gate.h"
#include "kern/irq_semaphore.h"
#include "kern/irq_sender.h"
#include "kern/scheduler.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/vlog.h"
#include "kmon/kmon_object.h"

// The header fixes the bound: an entry too many fails to compile, a bound too high leaves null
// entries at the end.
Kobject_type_name const Kobject_type_names[Kobject_type_name_count] = {
  { &Vlog::type_desc, "Vlog" },
  { &Factory::type_desc, "\033[33;1mFactory\033[m" },
  { &Thread::type_desc, "\033[32mThread\033[m" },
  { &Irq_sender::type_desc, "\033[37mIRQ ipc\033[m" },
  { &Ipc_gate_obj::type_desc, "\033[35mGate\033[m" },
  { &Task::type_desc, "\033[31mTask\033[m" },
  { &Icu::type_desc, "Icu/Pfc" },
  { &Scheduler::type_desc, "\033[34mSched\033[m" },
  { &Irq_semaphore::type_desc, "\033[37mIRQ sem\033[m" },
  { &Kmon_object::type_desc, "Kmon" },
};

char const *kobject_type_name(Kobject_type_desc const *desc)
{
  // Bases are not searched, so a derived class needs its own entry.
  for (Kobject_type_name const &n : Kobject_type_names)
    if (n.desc == desc)
      return n.name;
  return "";
}
