#pragma once
// Test and benchmark builds: threads of the kernel task that run a kernel
// function instead of user code, to exercise the switch and the locks on
// the board without the system-call path.

#if defined(Q7_TEST_BUILD) || defined(Q7_BENCH)

#include "types/types.h"

class Thread;

// A ready thread of the current CPU at priority prio whose first switch
// enters entry, which must never return; not queued yet. Panics without memory.
Thread *create_kernel_mode_thread(void (*entry)(), unsigned prio);

#endif
