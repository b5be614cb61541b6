#pragma once
// Where a trap from a lower mode goes: the route by the exception class in
// HSR bits 26..31, and the decisions of the page-fault and slow paths that
// depend on the syndrome and registers alone.

#include "types/types.h"

enum class Trap_route : Unsigned8
{
  Exception,       // the thread's exception handler
  Undefined,       // undefined instruction: maybe an FPU instruction, else the slow path
  Fpu_access,      // FPU access trapped by HCPTR
  Syscall,         // supervisor or hypervisor call: the system-call entry
  Prefetch_abort,  // page fault at HIFAR
  Data_abort,      // page fault at HDFAR
};

enum : Mword
{
  Hsr_ec_shift = 26,
  Hsr_il = 1u << 25,           // a 32-bit instruction trapped
  Ec_undefined = 0x00,
  Ec_svc32 = 0x11,
  Ec_hvc32 = 0x12,
  Ec_prefetch_abort_lower = 0x20,
  Ec_data_abort_lower = 0x24,
};

enum : Mword
{
  Hsr_fault_status_mask = 0x3f,
  Hsr_write = 1u << 6,          // data aborts: the access was a write
  Fsr_alignment = 0x21,
  Fsr_debug_event = 0x22,
  Hsr_cache_maint = 1u << 8,    // data aborts: a cache maintenance operation
};

inline Mword hsr_class(Mword hsr) { return hsr >> Hsr_ec_shift; }
// Bytes of the trapped instruction.
inline Mword hsr_insn_length(Mword hsr) { return (hsr & Hsr_il) ? 4 : 2; }

// The routes of classes 0 to 0x24; every class above goes to the exception
// handler.
extern Trap_route const trap_routes[Ec_data_abort_lower + 1];

// The route of a trap with syndrome hsr.
inline Trap_route trap_route(Mword hsr)
{
  Mword const ec = hsr_class(hsr);
  return ec <= Ec_data_abort_lower ? trap_routes[ec] : Trap_route::Exception;
}

// What a user abort is before any mapping is tried.
enum class Abort_kind
{
  Alignment,     // data abort on a misaligned access: a warning, then an exception
  Debug_event,   // breakpoint or watchpoint: the slow path
  Page_fault,    // a mapping may resolve it
};
inline Abort_kind abort_kind(Mword hsr)
{
  Mword const fsr = hsr & Hsr_fault_status_mask;
  if (fsr == Fsr_debug_event)
    return Abort_kind::Debug_event;
  if (fsr == Fsr_alignment && hsr_class(hsr) == Ec_data_abort_lower)
    return Abort_kind::Alignment;
  return Abort_kind::Page_fault;
}

// Whether a v_insert status of the root pager's one-to-one mapping makes the
// fault resolved: a new or upgraded mapping. Another mapping in the way, no
// memory, or the same mapping standing already leave it unresolved.
bool root_pager_mapping_resolves(int v_insert_status);

// The error word an exception handler gets for a debug event, by the method
// of entry (DBGDSCR bits 2..5) and the abort's syndrome hsr; 0 when the
// event is the debugger's alone.
Mword debug_event_syndrome(Mword dbgdscr, Mword hsr);

// What the slow path does with a supervisor call that no system call
// served (number nr > 1, or from an alien thread).
enum class Slow_svc
{
  Flush_range,   // the user libraries' cache-flush call: flush [r0, r1), r0 = 0, go on
  Skip,          // the same call with r2 != 0: r0 = 0, go on
  Exception,     // an exception message to the thread's handler
};
Slow_svc slow_svc_action(Mword nr, Mword r7, Mword r2);
