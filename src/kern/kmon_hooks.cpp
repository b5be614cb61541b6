#include "kern/kmon_hooks.h"

#include "kern/cpu_local.h"
#include "kern/dump_exception.h"
#include "kern/panic.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/cpu.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_state.h"

#include <stdio.h>

namespace {

enum : Mword
{
  Mpidr_affinity_mask = 0xffffff,
  Ec_shift = 26,
  Ec_kdebug = 0x33,            // a debugger entry from kernel code, no fault
};

// The CPU whose recorded physical id the processor reports. A trap can come
// before the running context is known, so the CPU is found by its MPIDR.
Cpu_number trapping_cpu()
{
  Mword const phys = Sysreg::read_mpidr() & Mpidr_affinity_mask;
  for (Cpu_number n = 0; n < Cpu_max; ++n)
    if (cpu_online(n) && Cpu::cpu(n).phys_id == phys)
      return n;
  printf("Trap on unknown CPU phys_id=%lx\n", (unsigned long)phys);
  return 0;
}

}

extern "C" {
Kmon_trap_hook kmon_trap_hook;

int nested_trap_handler(Trap_state *ts)
{
  Cpu_number const cpu = trapping_cpu();
  if (!kmon_trap_hook)
    {
      // Asking for a debugger that is not there is no fault: the caller
      // goes on (the exit prompt offers it again).
      if ((ts->error_code >> Ec_shift) == Ec_kdebug)
        return 1;
      dump_exception(ts);
      panic("Nested trap handler not yet initialized");
    }

  int const r = kmon_trap_hook(ts, cpu);
  // The debugger may have written code or page tables through its own view.
  Cache_maint::cache_clean_inv_all();
  return r;
}
}
