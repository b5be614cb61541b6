// Thread migration: the local path, new scheduling parameters on the
// thread's own CPU.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"

bool Thread::migrate(Migration const &m)
{
  assert(cpu_lock.test());
  if (m.cpu != home_cpu() || !check_for_current_cpu())
    return false;
  if (set_sched_params(m.params))
    current()->schedule();
  return true;
}
