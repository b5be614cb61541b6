#pragma once
// What the kernel's own code uses of the in-kernel debugger: hooks that stay
// null until the debugger installs itself.

#include "types/types.h"

struct Trap_state;

typedef int (*Kmon_trap_hook)(Trap_state *ts, unsigned cpu);

extern "C" Kmon_trap_hook kmon_trap_hook;

// Hands a trap frame the kernel cannot handle itself (a debugger entry, a
// fault in the kernel) to the debugger; 0 when execution may continue.
// Without a debugger the frame is dumped and the system stops.
extern "C" int nested_trap_handler(Trap_state *ts);
