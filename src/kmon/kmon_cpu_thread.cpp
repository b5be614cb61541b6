// The thread a CPU ran when it entered the debugger.

#include "kern/thread.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_state.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_list.h"

Address dbg_cpu_thread(unsigned cpu)
{
  enum : Address { Thread_block = 4096 };
  return reinterpret_cast<Address>(kmon_cpu(cpu).entry_frame) & ~(Thread_block - 1);
}

Thread *dbg_thread_of_cpu(unsigned cpu)
{
  // An entry from boot code or from a stack that is no thread's has no
  // thread: the block must be a registered one.
  Address const block = kmon_cpu(cpu).entry_frame ? dbg_cpu_thread(cpu) : 0;
  Kobject *const o = block ? kobj_at(reinterpret_cast<void const *>(block)) : nullptr;
  if (!o || !Kmon_kobject_list::is_thread(o) || reinterpret_cast<Address>(static_cast<Thread *>(o)) != block)
    return nullptr;
  return static_cast<Thread *>(o);
}

Thread *dbg_current_thread()
{
  Signed32 const cpu = kmon_state.current_cpu;
  return dbg_thread_of_cpu(cpu < 0 ? 0 : unsigned(cpu));
}

Thread *dbg_as_thread(void *o)
{
  Kobject *const k = static_cast<Kobject *>(o);
  return k && Kmon_kobject_list::is_thread(k) ? static_cast<Thread *>(k) : nullptr;
}
