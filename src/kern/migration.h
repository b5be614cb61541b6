#pragma once
// A request to move a thread to a CPU with new scheduling parameters, made
// by the scheduler object on its own stack: it waits until the thread's
// CPU has taken the request over, or a later request superseded it.

#include "kern/cpu_local.h"
#include "kern/sched_context.h"
#include "types/types.h"

class Migration
{
public:
  Cpu_number cpu;
  Mword params[Sched_context::Param_words];   // checked by the scheduler object

  bool done() const { return __atomic_load_n(&_done, __ATOMIC_ACQUIRE); }
  void set_done() { __atomic_store_n(&_done, Unsigned8(1), __ATOMIC_RELEASE); }

private:
  Unsigned8 _done = 0;
};
