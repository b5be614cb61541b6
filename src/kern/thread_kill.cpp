// The kill of a thread: it is marked and sent out of the kernel through
// the dead-thread stub, where it ends itself (thread_finish_kill.cpp).

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/dying_threads.h"
#include "kern/arm/vectors.h"

namespace {

// The kill of a thread of another CPU, run there; its target comes from
// arg, since the local shortcut of send_drq passes none.
unsigned kill_on_home_cpu(Drq *, Context *, void *arg)
{
  static_cast<Thread *>(arg)->kill();
  return Drq::Need_resched;
}

}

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
  // Its state, frame and queues belong to its CPU, which may be running
  // it right now: the kill is made there.
  if (!check_for_current_cpu())
    {
      send_drq(kill_on_home_cpu, this);
      return;
    }

  Dying_threads::kill_begun();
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

