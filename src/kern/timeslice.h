#pragma once
// Timeslices: each CPU has one timeout that ends the running scheduling
// context's timeslice. It is armed whenever another scheduling context
// starts to run, for the time that one has left.

#include "kern/per_cpu_data.h"
#include "kern/timeout.h"

class Ready_queue;
class Sched_context;

class Timeslice_timeout final : public Timeout
{
public:
  // End of the running timeslice: refills it, puts its scheduling context
  // behind the others of its priority and asks the CPU to schedule.
  bool expired() override;

  // The timeslice timeout of each CPU.
  static Cpu_local<Timeslice_timeout> timeslice_timeout;

  // Registers the per-CPU constructor of the timeslice timeouts: a zeroed
  // copy has neither its virtual table nor the expiry "never".
  static void init_per_cpu() { timeslice_timeout.register_ctor(); }
};

// Makes sched the running scheduling context of this CPU (whose queue is rq)
// and arms the timeslice timeout for the time sched has left; the one that
// ran before keeps the rest of its timeslice.
void sched_program_timeslice(Ready_queue *rq, Sched_context *sched);
