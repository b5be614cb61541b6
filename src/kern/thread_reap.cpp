// The last stage of a kill, on the CPU's kernel thread: the kill's
// reference goes, and with it the block when the capabilities' went first.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/drq.h"
#include "kern/dying_threads.h"

unsigned Thread::reap_dead(Drq *, Context *, void *arg)
{
  Thread *const t = static_cast<Thread *>(arg);
  assert_text(!t->in_ready_list(), "!to_delete->in_ready_list()");
  if (t->dec_ref())
    delete t;
  Dying_threads::reaped();
  return Drq::Need_resched | Drq::No_answer;
}
