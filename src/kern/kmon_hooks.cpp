#include "kern/kmon_hooks.h"

#include "kern/cpu_call.h"
#include "kern/cpu_local.h"
#include "kern/cpu_lock.h"
#include "kern/dump_exception.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kern/per_cpu_data.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/cpu.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_state.h"

#include <stdio.h>
#include <string.h>

namespace {

enum : Mword
{
  Mpidr_affinity_mask = 0xffffff,
  Ec_shift = 26,
  Ec_kdebug = 0x33,            // a debugger entry from kernel code, no fault
};

}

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

namespace {

enum : Mword
{
  Stack_size = 4096,
  Stack_fill_byte = 0xa5,    // what the stack holds until it is used
  Stack_fill = 0xa5a5a5a5,
};

// The top of each CPU's debugger stack, and how deep its traps are nested.
PER_CPU_DATA Cpu_local<Address> debugger_stack;
PER_CPU_DATA Cpu_local<Unsigned32> trap_nesting;

void alloc_debugger_stack(void *, Cpu_number cpu)
{
  Mword *const s = static_cast<Mword *>(Kmem_alloc::allocator()->alloc(Stack_size));
  if (!s)
    panic("No memory for the debugger stack of CPU %u", unsigned(cpu));
  memset(s, Stack_fill_byte, Stack_size);
  debugger_stack.cpu(cpu) = reinterpret_cast<Address>(s) + Stack_size;
}

}

extern "C" int call_on_debugger_stack(Trap_state *ts, unsigned cpu, Kmon_trap_hook hook,
                                      Address stack_top);

void init_debugger_stacks()
{
  alloc_debugger_stack(nullptr, 0);
  Per_cpu_data::register_ctor(alloc_debugger_stack, nullptr);
}

void nested_trap_unwound(Cpu_number cpu)
{
  --trap_nesting.cpu(cpu);
}

unsigned debugger_stack_high_water(Cpu_number cpu)
{
  Mword const *const bottom = reinterpret_cast<Mword const *>(debugger_stack.cpu(cpu) - Stack_size);
  unsigned unused = 0;
  while (unused < Stack_size / sizeof(Mword) && bottom[unused] == Stack_fill)
    ++unused;
  return Stack_size - unused * sizeof(Mword);
}

Kmon_pf_log_hook kmon_pf_log_hook;

extern "C" {
Kmon_trap_hook kmon_trap_hook;
bool (*kmon_debug_event_hook)(Mword dbgdscr);
volatile Mword kmon_probe_pc;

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

  Unsigned32 &nesting = trap_nesting.cpu(cpu);
  int r;
  Address const stack = debugger_stack.cpu(cpu);
  if (!nesting++ && stack)
    r = call_on_debugger_stack(ts, cpu, kmon_trap_hook, stack);
  else
    r = kmon_trap_hook(ts, cpu);
  --nesting;
  // The debugger may have written code or page tables through its own view.
  Cache_maint::cache_clean_inv_all();
  // Calls other CPUs queued while this one was stopped run now.
  if (!nesting)
    {
      Cpu_lock::Status const irqs = cpu_lock.test_and_set();
      Cpu_call_queue::execute_requests();
      cpu_lock.set(irqs);
    }
  return r;
}
}
