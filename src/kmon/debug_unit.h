#pragma once
// The processor's debug unit as the debugger programs it: the identity,
// the status of the last debug event, and the breakpoint and watchpoint
// slots of the CPU it runs on (coprocessor 14, monitor debug mode).

#include "types/types.h"

namespace Debug_unit {

enum : unsigned { Max_slots = 16 };

Mword didr();
Mword dscr();
Mword wfar();

// Vector catch off, the OS lock open, every slot cleared, monitor debug
// mode on.
void init();

Mword bvr(unsigned i);
Mword bcr(unsigned i);
Mword wvr(unsigned i);
Mword wcr(unsigned i);
// Index i below Max_slots; the caller checks the implemented count.
void set_breakpoint(unsigned i, Mword value, Mword control);
void set_watchpoint(unsigned i, Mword value, Mword control);

}
