// Thread migration: the local path, new scheduling parameters on the
// thread's own CPU.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"

bool Thread::migrate(Migration const &m)
{
  assert(cpu_lock.test());
  // A thread on no CPU yet (a new one) is placed on this CPU; a started
  // one becomes runnable here.
  if (home_cpu() == Cpu_invalid && m.cpu == current_cpu())
    {
      set_cpu(m.cpu);
      set_home_cpu(m.cpu);
      set_sched_params(m.params);
      if (state() & Thread_ready)
        activate();
      return true;
    }
  if (m.cpu != home_cpu() || !check_for_current_cpu())
    return false;
  if (set_sched_params(m.params))
    current()->schedule();
  return true;
}
