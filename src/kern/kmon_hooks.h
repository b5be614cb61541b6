#pragma once
// What the kernel's own code uses of the in-kernel debugger: hooks that stay
// null until the debugger installs itself, and the stack it runs on.

#include "kern/cpu_local.h"
#include "types/types.h"

struct Trap_state;

typedef int (*Kmon_trap_hook)(Trap_state *ts, unsigned cpu);

extern "C" Kmon_trap_hook kmon_trap_hook;

// Whether a user thread's debug event (the debug unit's status given)
// comes from a slot the debugger programmed: then it stops the system
// instead of reaching the thread's exception handler. Null until the
// debugger installs it.
extern "C" bool (*kmon_debug_event_hook)(Mword dbgdscr);

// Hands a trap frame the kernel cannot handle itself (a debugger entry, a
// fault in the kernel) to the debugger; 0 when execution may continue.
// Without a debugger the frame is dumped and the system stops. The
// outermost trap runs the debugger on the CPU's own 4-KiB stack.
extern "C" int nested_trap_handler(Trap_state *ts);

// The CPU the caller runs on, by the processor's own id: the debugger's
// stack is no context's, so the running context cannot tell.
Cpu_number trapping_cpu();

// The debugger left a nested trap by its resume point, past the nested
// call's own end: the nesting count goes back one level.
void nested_trap_unwound(Cpu_number cpu);

// Priority-constructor step: the boot CPU's debugger stack, and the
// constructor that gives every further CPU its own.
void init_debugger_stacks();

// A performance-counter reader whose value the trace buffer stores in
// every record for its counter 0 or 1.
typedef Unsigned64 (*Tbuf_counter_reader)();
// Installs reader for counter n (0 or 1; other numbers are ignored); null
// installs the default reader, which reads 0.
void tbuf_set_counter_reader(int n, Tbuf_counter_reader reader);
// The value of trace counter n's reader.
Unsigned64 tbuf_read_counter(int n);

class Thread;
typedef void (*Kmon_pf_log_hook)(Thread *t, Address pfa, Mword hsr, Address pc);
// Set while the debugger logs page faults: the user page-fault path calls it.
extern Kmon_pf_log_hook kmon_pf_log_hook;

// The one load or store the debugger guards: a kernel data abort at this
// address skips the instruction and clears the word, so the debugger can
// read memory that may not answer. 0 while no access is guarded.
extern "C" volatile Mword kmon_probe_pc;

// The bytes of cpu's debugger stack that have ever been used.
unsigned debugger_stack_high_water(Cpu_number cpu);
