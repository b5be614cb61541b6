#pragma once
// Printers of a vCPU thread's state page for the thread views: the two
// lines of the control block and the block of "z".

#include "types/types.h"

struct Vcpu_state;

enum : unsigned { Vcpu_flags_text_size = 8 };

// The state flags as a 7-character text: the letters of the flags set, in
// bit order (I message and interrupt upcalls, P page faults, E exceptions,
// U user mode, F FPU), '?' after them when other bits are set, blanks
// after that.
void vcpu_flags_text(Unsigned16 flags, char (&text)[Vcpu_flags_text_size]);

// The control block's second vCPU line: current and saved flags, the
// sender-pending mark, the upcall entry's ip and sp.
void print_vcpu_tcb_line(Vcpu_state const *v);

// What "z" shows of the state page at kernel address v beside the UTCB:
// the three flag words, the upcall entry and stack, and the interrupted
// registers as a trap frame.
void print_vcpu_state(Vcpu_state const *v, char const *line_end);
