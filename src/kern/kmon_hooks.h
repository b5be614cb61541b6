#pragma once
// What the kernel's own code uses of the in-kernel debugger: hooks that stay
// null until the debugger installs itself.

#include "types/types.h"

struct Trap_state;

typedef int (*Kmon_trap_hook)(Trap_state *ts, unsigned cpu);

extern "C" Kmon_trap_hook kmon_trap_hook;

// Hands a trap frame of a kernel-side debugger entry to the debugger; 0 when
// execution may continue.
extern "C" int nested_trap_handler(Trap_state *ts);
