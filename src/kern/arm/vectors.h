#pragma once
// The HYP vector table and the glue at both ends of every kernel entry.

#include "kern/cpu_local.h"
#include "types/types.h"

struct Trap_state;

extern "C" {
// 32-byte aligned table that HVBAR points to.
extern char hyp_vector_base[];

// The interrupt entry calls this with the address of the saved registers.
typedef void (*Irq_handler)(void *saved_regs);
void set_irq_handler(Irq_handler handler);
[[noreturn]] void invalid_irq_handler(void *saved_regs);

// Kinds the kernel-fault entry passes.
enum Kernel_fault_kind : Mword
{
  Fault_undef = 0,
  Fault_hvc = 1,
  Fault_prefetch_abort = 2,
  Fault_data_abort = 3,
};

// Called by the kernel-fault entry for exceptions taken in HYP mode.
void handle_kernel_fault(Mword kind, Trap_state *ts);
// Called by the trap entry for every synchronous exception from a lower mode
// but the common system call; the trap frame, with HSR in its err word,
// starts 0x3c bytes below the return frame.
void hyp_trap_dispatch(void *return_frame);

// Debugger entries callable from kernel code.
void kdebug_enter(char const *text);
// A text of len characters from user level; a command sequence of len
// characters (or up to its NUL).
void kdebug_enter_text(char const *text, Mword len);
void kdebug_enter_command(char const *command, Mword len);
void kdebug_enter_ipi(Cpu_number cpu, Unsigned32 count);

// The stub a thread leaves the kernel through when an exception was
// triggered for it; it calls raise_triggered_exception with the rebuilt
// trap state.
void exception_trigger_stub();
void raise_triggered_exception(Trap_state *ts);

// The stub a killed thread leaves the kernel through instead of returning
// to user mode; it ends the thread in dead_thread_scheduled.
void dead_thread_stub();
[[noreturn]] void dead_thread_scheduled();

// The stub a vCPU leaves the kernel through for an interrupt or message
// upcall: it saves the interrupted state into the vCPU state page with
// vcpu_upcall_save and enters the upcall handler.
void vcpu_upcall_stub();
Address vcpu_upcall_save(Trap_state *ts);

// Exits to user level.
[[noreturn]] void return_to_user();
[[noreturn]] void return_to_user_cleared();
}
