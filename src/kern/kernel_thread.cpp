#include "kern/kernel_thread.h"

#include <stdio.h>

#include "kern/app_cpu_thread.h"
#include "kern/assert.h"
#include "kern/boot_debug_command.h"
#include "kern/boot_workload.h"
#include "kern/cpu_lock.h"
#include "kern/kernel_clock.h"
#include "kern/kernel_task.h"
#include "kern/kmon_hooks.h"
#include "kern/koptions.h"
#include "kern/panic.h"
#include "kern/per_cpu_data.h"
#include "kern/rcu.h"
#include "kern/ready_queue.h"
#include "kern/switch_lock.h"
#include "kern/switch_lock_help.h"
#include "kern/task.h"
#include "kern/test_scenarios.h"
#include "kern/timer_tick.h"
#include "kern/timeslice.h"
#include "kern/arm/bench_sched.h"
#include "kern/arm/board.h"
#include "kern/arm/cpu.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/kernel_pdir.h"
#include "kern/arm/mp_tramp.h"
#include "kern/arm/per_cpu_here.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vcpu_entry.h"
#include "kern/arm/vectors.h"

namespace {

enum : Unsigned64
{
  One_year_us = 31536000000000ull,
  App_cpu_start_us = 1000000,    // how long the boot waits for further CPUs
};

// The boot CPU's init calls, ended by a null entry.
void (*const boot_init_calls[])() = {
  boot_workload,
  nullptr,
};

}

void run_per_cpu_ctors(Cpu_number cpu)
{
  // The boot CPU has no constructors of this kind; the extra copy and every
  // further CPU get the late ones.
  if (cpu != 0)
    Per_cpu_data::run_ctors(cpu, false);
}

void Kernel_thread::init_entry(void *thread)
{
  static_cast<Kernel_thread *>(thread)->init();
}

void Kernel_thread::init()
{
  switch_lock_help_init();
  switch_locks_enabled = 1;

  if (!Per_cpu_data::alloc(Cpu_invalid))
    panic("Per_cpu_data: no memory for the copy of no CPU");
  Per_cpu_data::run_ctors(Cpu_invalid, true);

  set_cpu(0);
  set_home_cpu(0);
  // Before the first switch, which finds the CPU's records through it.
  keep_per_cpu_offset(0);
  assert_text(on_home_or_offline(), "!check || check_for_current_cpu()");
  state_change(0, Thread_ready);

  Unsigned64 now = kernel_clock_us();
  if (now > One_year_us - 1)
    printf("\n\e[31mKERNEL\e[m: Warning: System clock initialized to %llu on boot CPU\n",
           (unsigned long long)now);

  sched()->set_prio(0);
  vm_space()->make_current();
  sched_program_timeslice(&Sched_context::rq.current(), sched());
  Timer_tick::setup(current_cpu());
  vcpu_irqs_attach(current_cpu());
  assert_text(current_cpu() == 0, "current_cpu() == Cpu_number::boot_cpu()");

  run_per_cpu_ctors(0);
  run_per_cpu_ctors(Cpu_invalid);
  boot_app_cpus();

  puts("Calibrating timer loop...");
  Timer_tick::enable(current_cpu());
  cpu_lock.clear();
  calibrate_timer_loop();
  puts("Timer calibration done.");

  bootstrap();
}

// Starts the board's further CPUs through the trampoline and waits, a
// second at most, until those started have come online, so that the boot
// goes on with every CPU it will have.
void Kernel_thread::boot_app_cpus()
{
  cpu_lock.clear();
  Cpu::print_cache_config();
  Kernel_pdir *const kdir = Kernel_pdir::kdir;
  Mp_tramp::fill(Cpu::user_sctlr, kdir->virt_to_phys(reinterpret_cast<Address>(kdir->l1())));
  unsigned const started =
    Board::start_app_cpus(kdir->virt_to_phys(reinterpret_cast<Address>(mp_tramp_entry)));
  Unsigned64 const give_up = kernel_clock_us() + App_cpu_start_us;
  while (App_cpu_thread::started() < started && kernel_clock_us() < give_up)
    Sysreg::yield();
  cpu_lock.lock();
}

void Kernel_thread::bootstrap()
{
  Cpu_number cpu = home_cpu();
  kernel_context.cpu(cpu) = this;
  Rcu::leave_idle(Rcu::cpu_data(cpu), Rcu::rcu());
  debug_boot_options();

  run_test_scenario(Test_point::Kernel_thread);
#ifdef Q7_BENCH
  bench_scheduler();
#endif
  for (auto call = boot_init_calls; *call; ++call)
    (*call)();
  idle();
}

// The kernel options may stop the boot in the debugger before the init calls.
void Kernel_thread::debug_boot_options()
{
  Cpu_lock_guard guard;
  Koptions::Options const *o = Koptions::o();
  if ((o->flags & Koptions::F_jdb_cmd) && !(o->flags & Koptions::F_nokdb))
    {
      static char command[Boot_debug_command_max];
      copy_boot_debug_command(command, o->jdb_cmd);
      kdebug_enter_command(command, Boot_debug_command_max);
    }
  if (o->flags & Koptions::F_wait)
    {
      kdebug_enter("Wait");
#ifdef Q7_BENCH
      printf("bench: kmon_stack_high_water_bytes %u\n", debugger_stack_high_water(0));
#endif
    }
}

// Waits for interrupts; each one may schedule whatever it made ready.
void Kernel_thread::idle()
{
  for (;;)
    {
      Cpu_lock::Status irqs = cpu_lock.test_and_set();
      // Everything on the boot CPU blocked: only a thread waiting for a
      // grace period will run again, woken by a later tick.
      if (current_cpu() == 0 && !Rcu::current_data()->len)
        run_test_scenario(Test_point::Idle);
      Sysreg::dsb();
      Sysreg::isb();
      Sysreg::wfi();
      cpu_lock.set(irqs);
    }
}
