#pragma once
// A request to move a thread to a CPU with new scheduling parameters, made
// by the scheduler object.

#include "kern/cpu_local.h"
#include "kern/sched_context.h"
#include "types/types.h"

class Migration
{
public:
  Cpu_number cpu;
  Mword params[Sched_context::Param_words];   // checked by the scheduler object
};
