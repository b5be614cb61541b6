// The kill of a thread: it is marked and sent out of the kernel through
// the dead-thread stub, where it ends itself (thread_finish_kill.cpp).

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/arm/vectors.h"

void Thread::kill()
{
  Cpu_lock_guard irqs;
  if (state() & (Thread_dead | Thread_suspended))
    return;
  // Started but never placed on a CPU: it never ran, so it holds nothing
  // and has nothing to end.
  if (home_cpu() == Cpu_invalid)
    {
      state_change(~Mword(Thread_ready_mask | Thread_cancel), Thread_dead);
      return;
    }
  assert(check_for_current_cpu());

  inc_ref();
  state_add(Thread_ready | Thread_cancel | Thread_suspended);
  // An exception trigger waiting in the frame keeps the user's pc and psr
  // saved; only the stub changes.
  if (_redirected_user_pc == User_pc_not_redirected)
    redirect_user_return(dead_thread_stub);
  else
    trap_state()->pc = reinterpret_cast<Mword>(&dead_thread_stub);
  Sched_context::ready_enqueue(sched());
}

