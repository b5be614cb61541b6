#include "kern/arm/trap_route.h"

#include "kern/mem_space.h"

namespace {

using R = Trap_route;
constexpr R E = R::Exception;

}

Trap_route const trap_routes[Ec_data_abort_lower + 1] = {
  R::Undefined, E, E, E, E, E, E, R::Fpu_access,                      // 0x00
  E, E, E, E, E, E, E, E,                                              // 0x08
  E, R::Syscall, R::Syscall, E, E, R::Syscall, R::Syscall, E,          // 0x10
  E, E, E, E, E, E, E, E,                                              // 0x18
  R::Prefetch_abort, E, E, E, R::Data_abort,                           // 0x20
};

// A mapping that stood unchanged before the fault did not cause it (an
// abort of another kind, such as an alignment fault that the processor
// reports with an unknown fault status): running the instruction again
// would fault again at once, for ever.
bool root_pager_mapping_resolves(int v_insert_status)
{
  switch (v_insert_status)
    {
    case Mem_space::Insert_ok:
    case Mem_space::Insert_warn_attrib_upgrade:
      return true;
    default:
      return false;
    }
}

// The cache-flush call of the user libraries is only recognised as what it
// is, a supervisor call with a number that is no system call: r7 is no part
// of the system-call convention, so for an alien thread's system call 0 or 1
// it holds whatever the caller left there.
Slow_svc slow_svc_action(Mword nr, Mword r7, Mword r2)
{
  enum : Mword { Last_syscall = 1, User_flush_call = 0xf0002 };
  if (nr <= Last_syscall || r7 != User_flush_call)
    return Slow_svc::Exception;
  return r2 == 0 ? Slow_svc::Flush_range : Slow_svc::Skip;
}

Mword debug_event_syndrome(Mword dbgdscr, Mword hsr)
{
  enum : Mword
  {
    Moe_shift = 2,
    Moe_mask = 0xf,
    Moe_breakpoint = 1,
    Moe_async_watchpoint = 2,
    Moe_bkpt_insn = 3,
    Moe_vector_catch = 5,
    Moe_sync_watchpoint = 10,
    Breakpoint_syndrome = 0xc2000022,
    Watchpoint_syndrome = 0xd2000022,
    Bkpt_insn_syndrome = 0xe0000000,
    Vector_catch_syndrome = 0xea000022,
  };
  switch ((dbgdscr >> Moe_shift) & Moe_mask)
    {
    case Moe_breakpoint: return Breakpoint_syndrome;
    case Moe_async_watchpoint:
    case Moe_sync_watchpoint: return Watchpoint_syndrome | (hsr & (Hsr_cache_maint | Hsr_write));
    case Moe_bkpt_insn: return Bkpt_insn_syndrome | (hsr & Hsr_il);
    case Moe_vector_catch: return Vector_catch_syndrome;
    default: return 0;
    }
}
