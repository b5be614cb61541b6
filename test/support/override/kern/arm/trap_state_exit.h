#pragma once
// Host tests have no user mode to return to: the exit is the test
// fixture's, which notes it and returns, and the way back that the board
// skips runs on with nothing left to do.

#include "kern/arm/trap_state.h"

void trap_state_exit(Trap_state *ts);
