// Boot stages 1 and 2: the steps before and right after kernel memory exists.

#include "kern/startup.h"

#include <stdio.h>

#include "kern/boot_patches.h"
#include "kern/boot_table.h"
#include "kern/kernel_uart.h"
#include "kern/kernel_task.h"
#include "kern/kip.h"
#include "kern/kmem_alloc.h"
#include "kern/kmon_hooks.h"
#include "kern/koptions.h"
#include "kern/mem_space.h"
#include "kern/panic.h"
#include "kern/per_cpu_data.h"
#include "kern/rcu.h"
#include "kern/serial_esc.h"
#include "kern/test_scenarios.h"
#include "kern/timeslice.h"
#include "kern/arm/cpu.h"
#include "kern/arm/fpu.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/gic.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vmid_alloc.h"
#include "kmon/kmon_init.h"

namespace {

enum : Mword { Dacr_domain0_client = 1 };

// The priority constructors: per-CPU set-up registered before any further
// CPU exists; what they register runs early on every further CPU.
constexpr Boot_step priority_table[] = {
  { "CPU records", Cpu::init_per_cpu },
  { "RCU per-CPU data", Rcu::init_per_cpu },
  { "address-space slabs", Mem_space::init_slab },
  { "timeout queues", nullptr },
  { "context per-CPU variables", nullptr },
  { "vCPU and HYP per-CPU state", Vmid_alloc::init_per_cpu },
  { "cross-CPU call queue", nullptr },
  { "nested-trap debugger stacks", init_debugger_stacks },
  { "secondary-CPU kernel threads", nullptr },
  { "FPU per-CPU state", Fpu::init_per_cpu },
  { "timer tick", Timeslice_timeout::init_per_cpu },
  { "key input buffer", nullptr },
  { "kernel debugger per-CPU objects", kmon_init_cpus },
};

}

void Startup::stage1()
{
  Kernel_uart::init(1);
  Sysreg::irq_fiq_disable();
  Cpu::early_init();

  Mword flags = Koptions::o()->flags;
  if (flags & Koptions::F_esc)
    esc_poll = true;
  // Either F_noserial or F_nokdb overrides F_serial_esc and leaves the mode at 0, off.
  // serial_esc_init acts on the choice later and falls back to polling if the UART has no
  // interrupt number.
  if ((flags & Koptions::F_serial_esc) && !(flags & (Koptions::F_noserial | Koptions::F_nokdb)))
    serial_esc_mode = Serial_esc_irq;
}

void Startup::stage2()
{
  puts("Hello from Startup::stage2");
  // Orders are powers of two: 12, 21 and 30 stand for pages of 4 KB, 2 MB and 1 GB.
  static constexpr unsigned page_orders[] = { 12, 21, 30 };
  for (unsigned order : page_orders)
    Mem_space::register_page_order(order);
  run_test_scenario(Test_point::Stage2);

  Kip::init();
  Kmem_alloc::init();
  apply_boot_patches();

  // The boot CPU's per-CPU memory must exist before the table runs, since its steps set up per-CPU
  // state; without that memory boot stops in a panic. The early constructors are marked done only
  // after the table has been run.
  Per_cpu_data::reset();
  if (!Per_cpu_data::alloc(0))
    panic("Per_cpu_data: no memory for the boot CPU");
  run_boot_steps(priority_table);
  Per_cpu_data::mark_early_ctors_done();
  // Client access makes the MMU check domain 0 against the page-table permissions; the other
  // domains, left at 0, get no access.
  Sysreg::write_dacr(Dacr_domain0_client);
  init_kernel_task();

  Cpu &boot_cpu = Cpu::cpu(0);
  boot_cpu.init(false, true);
  gic_init();
  Fpu::init(0, false);
  Generic_timer::init(boot_cpu);
  // The clock step comes last: Kip::init and the timer's own set-up have both run by then.
  Generic_timer::setup_kip_clock();
}
