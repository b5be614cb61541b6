#pragma once
// Test and benchmark builds only: the debug channel of the stand-in root
// pager (kern/test_debug_svc.h). Release builds have none.

struct Trap_state;

#if defined(Q7_TEST_BUILD) || defined(Q7_BENCH)
#include "kern/arm/trap_state.h"

// Serves a supervisor call with a non-zero immediate that the channel knows.
bool test_debug_svc_serve(Trap_state *ts);

// Serves a supervisor call of the channel; false for every other one.
inline bool test_debug_svc(Trap_state *ts)
{
  enum : unsigned { Svc_imm_mask = 0xffff };
  return (ts->error_code & Svc_imm_mask) && test_debug_svc_serve(ts);
}
#else
inline bool test_debug_svc(Trap_state *) { return false; }
#endif
