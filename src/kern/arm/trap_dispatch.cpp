// The dispatch of every synchronous trap from a lower mode by its exception
// class: system calls first and short, then page faults, undefined
// instructions and everything that goes to the thread's exception handler.

#include "kern/cpu_lock.h"
#include "kern/syscall_entry.h"
#include "kern/test_debug_channel.h"
#include "kern/test_user_mode.h"
#include "kern/thread.h"
#include "kern/arm/fpu_insn.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_route.h"
#include "kern/arm/trap_state.h"
#include "kern/arm/vectors.h"

namespace {

enum : Mword
{
  Return_frame_offset = 0x3c,   // the trap state below the return frame
  // The entry leaves the word as the kernel stack held it; what goes to an
  // exception handler must not show kernel data.
  No_fault_address = ~Mword(0),
};

// A user abort at pfa: resolved, the instruction runs again; else the slow path.
void page_fault(Thread *t, Address pfa, Trap_state *ts)
{
  int const resolved = t->handle_page_fault(pfa, ts->error_code, ts->pc, ts);
  cpu_lock.lock();
  if (resolved)
    return;
  ts->pfa = pfa;
  t->handle_slow_trap(ts);
}

// Every trap but the common system call.
__attribute__((noinline)) void dispatch_other(Thread *t, Trap_state *ts)
{
  switch (trap_route(ts->error_code))
    {
    case Trap_route::Prefetch_abort:
      page_fault(t, Sysreg::read_hifar(), ts);
      return;
    case Trap_route::Data_abort:
      page_fault(t, Sysreg::read_hdfar(), ts);
      return;
    case Trap_route::Undefined:
      ts->pfa = No_fault_address;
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
      ts->pfa = No_fault_address;
      t->raise_exception(ts);
      return;
    }
}

// Whether the short path takes the trap: svc #0 from 32-bit code, the
// instruction of every system call. (Test builds give other immediates to
// their debug channel.)
bool plain_svc(Mword hsr)
{
  // The class, the instruction length and the immediate 0; the rest of the
  // syndrome of a supervisor call is 0.
  return (hsr | Hsr_il) == ((Ec_svc32 << Hsr_ec_shift) | Hsr_il);
}

}

extern "C" void hyp_trap_dispatch(void *return_frame)
{
  auto ts = reinterpret_cast<Trap_state *>(static_cast<char *>(return_frame) - Return_frame_offset);
  Mword const hsr = Sysreg::read_hsr();
  ts->error_code = hsr;
#ifdef Q7_TEST_BUILD
  if (test_user_trap_hook && test_user_trap_hook(ts))
    return;
#endif

  // A trap from user mode left its frame at the top of the thread's block.
  Thread *const t = static_cast<Thread *>(Context::of(return_frame));
  if (__builtin_expect(plain_svc(hsr), 1))
    syscall_entry(t, ts);
  else
    dispatch_other(t, ts);
}
