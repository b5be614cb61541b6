#pragma once
// Prints a trap frame that could not be handled.

struct Trap_state;

// Prints the exception class, the fault address, error code and psr, the
// registers, and, when the pc lies inside the kernel image, the words
// around it.
void dump_exception(Trap_state const *ts);
