// The dispatch of every synchronous trap from a lower mode by its exception
// class, but the common system call, which the entry takes on its short
// path (vectors.S): page faults, undefined instructions, the system calls
// the short path leaves, and everything that goes to the thread's
// exception handler.

#include "kern/cpu_lock.h"
#include "kern/syscall_entry.h"
#include "kern/test_debug_channel.h"
#include "kern/test_user_mode.h"
#include "kern/thread.h"
#include "kern/arm/fpu_insn.h"
#include "kern/arm/guest_regs.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_route.h"
#include "kern/arm/trap_state.h"
#include "kern/arm/vectors.h"

namespace {

enum : Mword
{
  Return_frame_offset = 0x3c,   // the trap state below the return frame
  // The entry leaves a user register in the word; only aborts have an
  // address to show the exception handler.
  No_fault_address = ~Mword(0),
};

// The address of a guest's stage-2 fault is an intermediate physical
// address once the guest translates itself: HPFAR has its page, except for
// a permission fault, whose address the guest's own tables translate.
[[gnu::noinline]] Address guest_fault_address(Address va, Mword hsr)
{
  enum : Mword
  {
    Sctlr_m = 1,
    Iss_s1ptw = 1u << 7,      // the fault was on the guest's table walk
    Fsc_level_mask = 0x3c,
    Fsc_permission = 0x0c,
    Par_fault = 1,
    Page_mask = 0xfff,
    Hpfar_shift = 8,          // HPFAR bits 31..4 hold IPA bits 39..12
  };
  if (!(Sysreg::read_sctlr() & Sctlr_m))
    return va;
  if (hsr & Iss_s1ptw)
    return Guest_regs::read_hpfar() << Hpfar_shift;
  if ((hsr & Fsc_level_mask) == Fsc_permission)
    {
      Unsigned64 const old_par = Sysreg::read_par();
      Guest_regs::ats1cpr(va);
      Sysreg::isb();
      Unsigned64 const par = Sysreg::read_par();
      Sysreg::write_par(old_par);
      if (par & Par_fault)
        return ~Address(0);
      return (Address(par) & ~Address(Page_mask)) | (va & Page_mask);
    }
  return (va & Page_mask) | (Guest_regs::read_hpfar() << Hpfar_shift);
}

// The address of t's abort at va: only a guest translates it in its own way.
inline Address fault_address(Thread const *t, Address va, Mword hsr)
{
  return (t->state() & Thread_ext_vcpu_enabled) ? guest_fault_address(va, hsr) : va;
}

// A user abort at pfa: resolved, the instruction runs again; else the slow
// path, with the CPU lock held whatever way the fault went.
void page_fault(Thread *t, Address pfa, Trap_state *ts)
{
  if (t->handle_page_fault(pfa, ts))
    return;
  cpu_lock.lock();
  ts->pfa = pfa;
  t->handle_slow_trap(ts);
}

// Every trap but the common system call; the commonest of them, a data
// abort, is asked for first.
void dispatch_other(Thread *t, Trap_state *ts)
{
  if (hsr_class(ts->error_code) == Ec_data_abort_lower) [[likely]]
    return page_fault(t, fault_address(t, Sysreg::read_hdfar(), ts->error_code), ts);
  switch (trap_route(ts->error_code))
    {
    case Trap_route::Prefetch_abort:
      page_fault(t, fault_address(t, Sysreg::read_hifar(), ts->error_code), ts);
      return;
    case Trap_route::Data_abort:
      page_fault(t, fault_address(t, Sysreg::read_hdfar(), ts->error_code), ts);
      return;
    case Trap_route::Undefined:
      t->clear_cancel();
      if (t->state() & (Thread_vcpu_user | Thread_alien))
        t->raise_exception(ts);
      else
        t->handle_slow_trap(ts);
      return;
    case Trap_route::Syscall:
      if (!test_debug_svc(ts))
        syscall_entry(t, ts);
      return;
    case Trap_route::Fpu_access:
      if (is_fpu_access_syndrome(ts->error_code) && t->handle_fpu_trap(ts))
        return;
      [[fallthrough]];
    case Trap_route::Exception:
      t->raise_exception(ts);
      return;
    }
}

}

extern "C" void hyp_trap_dispatch(void *return_frame)
{
  auto ts = reinterpret_cast<Trap_state *>(static_cast<char *>(return_frame) - Return_frame_offset);
  ts->pfa = No_fault_address;
#ifdef Q7_TEST_BUILD
  if (test_user_trap_hook && test_user_trap_hook(ts))
    return;
#endif

  // A trap from user mode left its frame at the top of the thread's block.
  dispatch_other(static_cast<Thread *>(Context::of(return_frame)), ts);
}
