// The end of a killed thread on its way out of the kernel: it lets go of
// everything it holds, waits until no reader can still see it, and hands
// itself to the kernel thread to be reaped (thread_reap.cpp).

#include "kern/thread.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/panic.h"
#include "kern/rcu_wait.h"
#include "kern/ready_queue.h"
#include "kern/arm/vectors.h"

void Thread::finish_kill()
{
  cpu_lock.lock();
  release_at_kill();
  vcpu_leave();
  give_up_fpu();

  state_change(~Mword(Thread_suspended), Thread_dead);
  // Readers that found the thread before it died are done after this.
  rcu_wait();
  state_del(Thread_ready_mask);
  if (in_ready_list())
    Sched_context::rq.current().dequeue(sched());
  // A partner of another CPU may have woken it meanwhile: that change
  // lands now, and no later one queues it anywhere.
  leave_cpu_for_good();
  state_del(Thread_ready_mask);
  handle_pending_requests();

  kernel_context_drq(reap_dead, this);
  kdebug_enter("Im dead");
  printf(KERNEL_WARNING_PREFIX "dead thread scheduled: %lx\n", (unsigned long)debug_id);
  panic("DEAD SCHED");
}

extern "C" void dead_thread_scheduled()
{
  Thread::current_thread()->finish_kill();
}
