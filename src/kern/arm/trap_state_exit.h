#pragma once
// The running thread's way back to user mode from its trap state ts at
// the top of its block, the rest of its kernel stack given up: the trap
// exit's own (vectors.S).

#include "kern/arm/trap_state.h"

extern "C" [[noreturn]] void trap_state_exit(Trap_state *ts);
