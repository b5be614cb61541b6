#pragma once
// Threads of the root task started at a priority above and below its own:
// the one above runs before the request that placed it returns.

#include "stand_in_io.h"

namespace Stand_in {

// The own thread runs at own_prio; reports whether each new thread ran
// before its Run_thread request returned.
void check_preemption(Mword own_prio);

}
