/*
 * Builds a kernel-function thread by replacing the return word on its fresh kernel stack, then
 * setting its CPU, priority and state.
 */
#if defined(Q7_TEST_BUILD) || defined(Q7_BENCH)

#include "kern/kernel_mode_thread.h"

#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/thread.h"

Thread *create_kernel_mode_thread(void (*entry)(), unsigned prio)
{
  int err;
  Thread *t = create_thread_object(Ram_quota::root(), &err);
  if (!t)
    panic("kernel-mode thread: no memory (%d)", err);
  // The word the first switch returns to: entry instead of start_user.
  *reinterpret_cast<Mword *>(t->kernel_sp()) = reinterpret_cast<Mword>(entry);
  t->set_home_cpu(current_cpu());
  t->sched()->set_prio(prio);
  // Last, so that the thread is not ready before its entry, CPU and priority are set.
  t->state_change(~Mword(Thread_dead), Thread_ready);
  return t;
}

#endif
