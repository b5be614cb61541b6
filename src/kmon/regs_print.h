#pragma once
// Printers of registers and of the UTCB for the thread views.

#include "types/types.h"

struct Trap_state;
struct Entry_frame;

// r0 to r12, four a line, the last line left open.
void print_gprs(Mword const *r);
// The registers a CPU entered the debugger with: the mode it came from,
// the general registers, sp, lr and pc, the psr and the two thread-ID
// registers (user read/write and user read-only).
void print_entry_regs(Trap_state const *ts, Mword tpidrurw, Mword tpidruro);
// A thread's user registers as its entry frame holds them.
void print_user_regs(Entry_frame const *f);
// The 128 words of a UTCB by their use; line_end ends each line.
void print_utcb(Mword const *utcb, char const *line_end);
