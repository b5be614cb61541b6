// A user thread's traps that the dispatch does not finish itself: page
// faults, the slow path and the exception path.

#include "kern/thread.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/dump_exception.h"
#include "kern/kmon_hooks.h"
#include "kern/mem_space.h"
#include "kern/panic.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/sys_cache_op.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trace_point.h"
#include "kern/arm/trap_route.h"
#include "kern/arm/vectors.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/vcpu.h"

namespace {

enum : Mword
{
  Superpage_shift = 21,
  Superpage_size = 1u << Superpage_shift,
  // Every right and cached memory: the root pager sees all memory as it is.
  Root_pager_attr = Stage2_pte::R_rwx | Stage2_pte::R_u
                    | (Stage2_pte::Type_cached << Mem_space::Attr_type_shift),
};

}

namespace {

// An abort that is no page fault: a misaligned access is reported and
// becomes an exception, a debug event goes the slow path.
[[gnu::noinline]] int other_abort(Address pfa, Trap_state *ts)
{
  if (abort_kind(ts->error_code) == Abort_kind::Alignment)
    printf(KERNEL_WARNING_PREFIX
           "KERNEL%d: alignment error at %08lx (PC: %08lx, SP: %08lx, FSR: %lx, PSR: %lx)\n",
           int(current_cpu()), (unsigned long)pfa, (unsigned long)ts->pc, (unsigned long)ts->usp,
           (unsigned long)ts->error_code, (unsigned long)ts->psr);
  return 0;
}

// The root pager owns all memory: its addresses are physical ones, served
// in 2-MiB blocks as it touches them, with interrupts open.
[[gnu::noinline]] int root_pager_fault(Mem_space *space, Address pfa)
{
  Address const block = pfa & ~Address(Superpage_size - 1);
  cpu_lock.clear();
  int const status = space->v_insert(block, block >> Config::PAGE_SHIFT, Superpage_shift, Root_pager_attr);
  cpu_lock.lock();
  return root_pager_mapping_resolves(status);
}

}

// A vCPU's page fault as its upcall.
[[gnu::noinline]] int Thread::vcpu_page_fault(Address pfa, Trap_state *ts)
{
  ts->pfa = pfa;
  TRACE_POINT(vcpu, tbuf_record_vcpu(r, Vcpu_page_fault, vcpu_state()->state, ts->pc, pfa, Address(task()),
                                     ts->error_code));
  vcpu_upcall_from_trap(ts);
  return 1;
}

// The ways but the commonest, the pager's, are calls of their own, which
// keeps the pager's way short. Interrupts stay off on it, as for the
// message that follows.
int Thread::handle_page_fault(Address pfa, Trap_state *ts)
{
  Mword const hsr = ts->error_code;
  if (abort_kind(hsr) != Abort_kind::Page_fault) [[unlikely]]
    return other_abort(pfa, ts);
  if (Kmon_pf_log_hook const log = kmon_pf_log_hook) [[unlikely]]
    log(this, pfa, hsr, ts->pc);
  // One read of the state for the tests: these bits change only on the
  // thread's own CPU, this one, with interrupts off.
  Mword const own_state = state();
  if ((own_state & Thread_vcpu_enabled) && (vcpu_state()->state & Q7_VCPU_F_PAGE_FAULTS))
    return vcpu_page_fault(pfa, ts);
  if (own_state & Thread_cancel)
    state_del(Thread_cancel);
  Mem_space *const space = vm_space();
  if (space->is_varda0())
    return root_pager_fault(space, pfa);
  // An alien thread's faults go to its exception handler.
  if (own_state & Thread_alien)
    return 0;
  return handle_page_fault_pager(pfa, hsr, &static_cast<Task &>(*space));
}

// The debugger's own breakpoints and watchpoints stop the system; any
// other debug event goes to the exception handler with the syndrome of its
// kind, and one of a kind no handler sees goes to the debugger. A thread
// whose handler cannot take it ends, as after any other exception nobody
// takes: a BKPT of any thread must not stop the whole system.
void Thread::handle_debug_event(Trap_state *ts)
{
  Mword const dscr = Sysreg::read_dbgdscr();
  Mword const err = debug_event_syndrome(dscr, ts->error_code);
  if (!err || (kmon_debug_event_hook && kmon_debug_event_hook(dscr)))
    {
      nested_trap_handler(ts);
      return;
    }
  ts->error_code = err;
  raise_exception(ts);
}

void Thread::handle_slow_trap(Trap_state *ts)
{
  Mword const ec = hsr_class(ts->error_code);
  if ((ec == Ec_prefetch_abort_lower || ec == Ec_data_abort_lower)
      && abort_kind(ts->error_code) == Abort_kind::Debug_event)
    {
      handle_debug_event(ts);
      return;
    }
  if (ec == Ec_undefined && handle_undefined_fpu(ts))
    return;
  if (ec == Ec_svc32)
    switch (slow_svc_action(ts->r[5], ts->r[7], ts->r[2]))
      {
      case Slow_svc::Flush_range:
        sys_cache_op(vm_space(), user_access_probe(), Cache_op_coherent, ts->r[0], ts->r[1],
                     cache_op_hw());
        [[fallthrough]];
      case Slow_svc::Skip:
        ts->r[0] = 0;
        ts->pc += hsr_insn_length(ts->error_code);
        return;
      case Slow_svc::Exception:
        break;
      }
  raise_exception(ts);
}

void Thread::raise_exception(Trap_state *ts)
{
  if (!send_exception(this, ts))
    kill();
}

void Thread::raise_triggered_exception(Trap_state *ts)
{
  take_redirected_user_return(ts);
  handle_slow_trap(ts);
}

extern "C" void raise_triggered_exception(Trap_state *ts)
{
  Thread::current_thread()->raise_triggered_exception(ts);
}
