// A further CPU's way from the trampoline to its kernel thread: its CPU
// number, its per-CPU data, the CPU, interrupt-controller and timer set-up.
// It runs under the trampoline lock, one CPU at a time, with IRQ and FIQ
// masked.

#include <stdio.h>

#include "kern/app_cpu_thread.h"
#include "kern/assert.h"
#include "kern/kernel_clock.h"
#include "kern/per_cpu_data.h"
#include "kern/arm/cpu.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/gic.h"
#include "kern/arm/mp_tramp.h"
#include "kern/arm/per_cpu_here.h"
#include "kern/arm/perf_cnt.h"
#include "kern/arm/switch_stack.h"
#include "kern/arm/sysreg.h"

namespace {

enum : Mword { Mpidr_affinity_mask = 0x00ffffff };
enum : Unsigned64 { One_year_us = 31536000000000ull };

// The CPU numbers handed out so far; the boot CPU has 0. Only the holder of
// the trampoline lock counts on, so no atomics.
Cpu_number cpus_numbered;

// The stack the start-up goes on on once it runs: the base of its 4-KiB
// block stands in for a context record whose CPU field names the CPU that
// runs (the trampoline's stack lies in the page of the trampoline's data,
// whose words are no such record). The lock holder alone uses it.
alignas(Context::Size) unsigned char ap_start_block[Context::Size];
// Whether the lock holder comes back online, for its kernel thread.
bool start_resume;

void set_running_cpu(Cpu_number cpu)
{
  reinterpret_cast<Context *>(ap_start_block)->set_cpu(cpu);
}

// Interrupts stay masked; only a reset ends the wait.
[[noreturn]] void park()
{
  for (;;)
    {
      Sysreg::dsb();
      Sysreg::wfi();
    }
}

// The CPU number this CPU had before it went offline, or Cpu_invalid.
Cpu_number known_cpu(Mword phys_id)
{
  for (Cpu_number c = 0; c < Cpu_max; ++c)
    if (Per_cpu_data::valid(c) && cpu_present(c) && Cpu::cpu(c).phys_id == phys_id)
      {
        assert_text(c != 0, "_cpu != Cpu_number::boot_cpu()");
        return c;
      }
  return Cpu_invalid;
}

void start_cpu(void *)
{
  Mword const phys_id = Sysreg::read_mpidr() & Mpidr_affinity_mask;
  Cpu_number cpu = known_cpu(phys_id);
  bool const resume = cpu != Cpu_invalid;
  if (!resume)
    {
      cpu = ++cpus_numbered;
      assert_text(cpu != 0, "_cpu != Cpu_number::boot_cpu()");
      if (!Per_cpu_data::alloc(cpu))
        {
          printf("CPU allocation failed for CPU%u, disabling CPU.\n", unsigned(cpu));
          Mp_tramp::release_lock();
          park();
        }
      set_running_cpu(cpu);
      Per_cpu_data::run_ctors(cpu, true);
    }
  set_running_cpu(cpu);
  keep_per_cpu_offset(cpu);

  Cpu &c = Cpu::cpu(cpu);
  c.init(resume, false);
  primary_gic()->init_cpu(cpu, resume);
  Generic_timer::init(c);

  Unsigned64 const now = kernel_clock_us();
  if (now > One_year_us - 1)
    printf("\n\e[31mKERNEL\e[m: Warning: System clock initialized to %llu on CPU%u\n",
           (unsigned long long)now, unsigned(cpu));
  Perf_cnt::init(c);

  start_resume = resume;
  App_cpu_thread *t = App_cpu_thread::create(cpu, !resume);
  call_on_stack(t->kernel_sp(), [](void *thread) {
    static_cast<App_cpu_thread *>(thread)->bootstrap(start_resume);
  }, t);
}

}

// Entered from the trampoline on its stack, with the trampoline lock held.
extern "C" [[noreturn]] void boot_ap_cpu()
{
  set_running_cpu(Cpu_invalid);
  call_on_stack(reinterpret_cast<Address>(ap_start_block + sizeof(ap_start_block)), start_cpu,
                nullptr);
}
