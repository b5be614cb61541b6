// Exceptions the kernel takes itself, in HYP mode.

#include <stdio.h>

#include "kern/dump_exception.h"
#include "kern/kmon_hooks.h"
#include "kern/panic.h"
#include "kern/thread.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_state.h"
#include "kern/arm/vectors.h"

namespace {

// A data abort of a kernel access on a thread's behalf to memory the thread
// named (system call 1 cleaning a range it mapped): the access is skipped,
// so a bad range from user level cannot stop the kernel. The debugger's
// guarded access is skipped the same way.
bool skip_probed_access(Mword kind, Trap_state *ts)
{
  enum : Mword { Insn_size = 4 };
  if (kind != Fault_data_abort)
    return false;
  if (kmon_probe_pc && kmon_probe_pc == ts->pc)
    {
      kmon_probe_pc = 0;
      ts->pc += Insn_size;
      return true;
    }
  Thread *const t = Thread::current_thread();
  if (!t->valid() || !*t->user_access_probe())
    return false;
  ts->pc += Insn_size;
  return true;
}

}

extern "C" void handle_kernel_fault(Mword kind, Trap_state *ts)
{
  if (skip_probed_access(kind, ts))
    return;

  Mword hsr = Sysreg::read_hsr();
  switch (kind)
    {
    case Fault_prefetch_abort: ts->pfa = Sysreg::read_hifar(); break;
    case Fault_data_abort: ts->pfa = Sysreg::read_hdfar(); break;
    case Fault_undef:
    case Fault_hvc: ts->pfa = ~Mword(0); break;
    default:
      printf("KERNEL%d: Unknown hyp fault %lu at %lx hsr=%lx\n", int(current_cpu()),
             (unsigned long)kind, (unsigned long)ts->pc, (unsigned long)hsr);
      break;
    }
  ts->error_code = hsr;
  if (kind == Fault_prefetch_abort || kind == Fault_data_abort)
    printf(KERNEL_WARNING_PREFIX "No page-fault handler for 0x%lx, error 0x%lx, pc %08lx\n",
           (unsigned long)ts->pfa, (unsigned long)hsr, (unsigned long)ts->pc);

  if (nested_trap_handler(ts) == 0)
    return;

  dump_exception(ts);
  kdebug_enter("In-kernel fault");
  puts("Unhandled in-kernel fault -- halting!");
  for (;;)
    Sysreg::wfe();
}

extern "C" void invalid_irq_handler(void *)
{
  panic("Invalid IRQ handler.");
}
