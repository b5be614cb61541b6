#pragma once
// Cross-CPU calls: a function one CPU queues for another, run there by the
// global-request interrupt, with or without the caller waiting for it.

#include "kern/per_cpu_data.h"
#include "kern/queue.h"
#include "types/types.h"

class Cpu_call : public Queue_item
{
public:
  // Runs on the target CPU with interrupts off; true when it must schedule.
  typedef bool (*Func)(Mword arg, Cpu_number const *cpu);

  Cpu_call(Func func, Mword arg, bool async) : arg(arg), func(func), async(async) {}

  // Queues the call on CPU cpu, which must be online and not the current
  // one, and raises the global-request interrupt there. A synchronous call
  // returns once it ran, running what other CPUs queued for this one
  // meanwhile; an asynchronous one at once, and is done when pending()
  // clears.
  void post(Cpu_number cpu);

  bool pending() const { return __atomic_load_n(&_pending, __ATOMIC_ACQUIRE); }

  Mword arg;
  Func func;
  Unsigned8 async;

private:
  friend class Cpu_call_queue;
  Unsigned8 _pending = 0;  // cleared when the call is done
};

class Cpu_call_queue final
{
public:
  // Runs every call queued for the current CPU, interrupts off; true when
  // one of them asked for a reschedule.
  static bool execute_requests();

  static Cpu_local<Queue> cpu_call_q;
};
