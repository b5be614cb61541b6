#pragma once
// Host tests have no stacks to exchange: the IPC fast path's inline switch
// is the test fixture's direct switch.

#include "kern/context.h"

inline Context::Switch_result Context::switch_direct_inline(Context *t, Address exit_frame, Mword, Mword, Cpu_number)
{
  return switch_direct(t, exit_frame);
}
