/*
 * Rebuilds the scheduling queues of each CPU in place, up to and including the slot of
 * Cpu_invalid, so that nothing queued by one test reaches the next.
 */
#include "sched_queues.h"

#include <new>

#include "kern/context.h"
#include "kern/ready_queue.h"
#include "kern/timeout.h"
#include "kern/timeslice.h"

void reset_sched_queues()
{
  for (Cpu_number c = 0; c <= Cpu_invalid; ++c)
    {
      new (&Sched_context::rq.cpu(c)) Ready_queue();
      new (&Timeout_queue::timeout_queue.cpu(c)) Timeout_queue();
      new (&Timeslice_timeout::timeslice_timeout.cpu(c)) Timeslice_timeout();
      new (&Pending_queue::pending_queue.cpu(c)) Queue();
      Context::kernel_context.cpu(c) = nullptr;
    }
}
