#pragma once
// The stack exchange under the context switch.

#include "types/types.h"

class Context;

extern "C" {
// Saves the resume point and the callee-saved registers on the current
// stack and its pointer in *save_sp, continues on new_sp with
// context_switch_in(from), then resumes at the word new_sp points to.
// Returns when the context that called it is switched to again.
void switch_stack(Address *save_sp, Address new_sp, Context *from);

// switch_stack without the arrival step, for a switch that has done on the
// old stack what arrival would do.
void switch_stack_direct(Address *save_sp, Address new_sp);

// switch_stack_direct to a context that leaves the kernel at once: its
// stack starts empty above its trap state at ts, and the trap exit returns
// it to user mode with that state.
void switch_stack_exit(Address *save_sp, Address ts);

// The first code on the new stack of every switch.
void context_switch_in(Context *from);

// Continues in fn(arg) on the stack at sp; the old stack is given up.
[[noreturn]] void call_on_stack(Address sp, void (*fn)(void *), void *arg);
}
