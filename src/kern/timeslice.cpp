#include "kern/timeslice.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/kernel_clock.h"
#include "kern/ready_queue.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

PER_CPU_DATA Cpu_local<Timeslice_timeout> Timeslice_timeout::timeslice_timeout;

// Ends the running timeslice of this CPU.
bool Timeslice_timeout::expired()
{
  Ready_queue &rq = Sched_context::rq.current();
  Sched_context *c = rq.current_sched;
  if (!c)
    return true;

  c->set_left(c->quantum());
  rq.requeue(c);
  rq.current_sched = nullptr;
  return true;
}

// The time the running timeslice has left at now; a timeslice that ran out
// (the expiry is not after now) is refilled to a full quantum.
static Unsigned64 time_left(Sched_context const *sc, Timeout const &tt, Unsigned64 now)
{
  Signed64 left = Signed64(tt.expiry() - now);
  return left >= 1 ? Unsigned64(left) : sc->quantum();
}

// Switches this CPU's timeslice to sched.
void sched_program_timeslice(Ready_queue *rq, Sched_context *sched)
{
  assert(sched);
  Timeslice_timeout &tt = Timeslice_timeout::timeslice_timeout.current();
  Unsigned64 now = kernel_clock_us();

  if (Sched_context *prev = rq->current_sched)
    {
      prev->set_left(time_left(prev, tt, now));
      TRACE_POINT(sched_save, tbuf_record_sched(r, Sched_save_op, prev));
    }
  TRACE_POINT(sched_load, tbuf_record_sched(r, Sched_load_op, sched));

  assert(cpu_lock.test());
  tt.reset();
  tt.set(now + sched->left(), current_cpu());
  rq->current_sched = sched;
}
