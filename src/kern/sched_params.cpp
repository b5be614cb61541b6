// New scheduling parameters of a context on its home CPU.

#include "kern/context.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/ready_queue.h"
#include "kern/timeslice.h"

// The ready lists are kept by priority, so a queued scheduling context must
// leave its old list before its priority changes and join its new one after.
bool Context::set_sched_params(Mword const *params)
{
  assert(cpu_lock.test());
  assert(check_for_current_cpu());

  Ready_queue &rq = Sched_context::rq.current();
  Sched_context *const sc = own_sched();
  bool const queued = sc->queued();
  if (queued)
    rq.dequeue(sc);
  sc->set(params);
  if (queued)
    rq.enqueue(sc, false);
  if (rq.current_sched == sc)
    sched_program_timeslice(&rq, sc);

  Sched_context const *const next = rq.next_to_run();
  return next && next->prio() > current()->sched()->prio();
}
