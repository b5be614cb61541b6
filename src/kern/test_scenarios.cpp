/*
 * Picks one test by the number in the kernel option test_scenario and runs it at the boot point it
 * belongs to. run_test_scenario is entered with a Test_point, looks for a table row with that
 * point and the wanted number, and has provoke turn the match into a call, a panic or a fault. A
 * scenario that returns lets the boot go on. The Idle call ends the run through semihosting, for
 * tests that ran earlier as well as for those run at Idle.
 */
#ifdef Q7_TEST_BUILD

#include "kern/test_scenarios.h"

#include "kern/assert.h"
#include "kern/koptions.h"
#include "kern/panic.h"
#include "kern/test_user_mode.h"
#include "kern/test_fpu_state.h"
#include "kern/test_deletion_partners.h"
#include "kern/test_ipc.h"
#include "kern/test_ipis.h"
#include "kern/test_irq_cpus.h"
#include "kern/test_smp.h"
#include "kern/test_kernel_pages.h"
#include "kern/test_kmon_entry.h"
#include "kern/test_kernel_request.h"
#include "kern/test_lock_helping.h"
#include "kern/test_threads.h"
#include "kern/test_timer.h"
#include "kern/test_user_faults.h"
#include "kern/test_probed_access.h"
#include "kern/timeout.h"
#include "kern/timeslice.h"
#include "kern/arm/semihosting.h"

namespace {

// These numbers are what the option word holds, so renumbering one makes the same option select
// another test or none. A new scenario needs a value here, a case in provoke and a row in the
// table of run_test_scenario; without the row provoke is not called for it.
enum Scenario : Unsigned32
{
  None = 0,
  Assert_after_banner = 1,
  Panic_after_banner = 2,
  Panic_in_stage2 = 3,
  Undef_in_hyp = 4,
  Data_abort_in_hyp = 5,
  Panic_before_console = 6,
  Kernel_pages = 7,
  Fpu_state_transfer = 8,
  Timer_ticks = 10,
  Kip_clock = 11,
  Irq_keeps_registers = 12,
  Tick_drift = 13,
  Tick_threads = 22,
  Lock_helping = 23,
  Space_threads = 24,
  Kernel_request = 25,
  Guest_threads = 26,
  Key_ring_polled = 27,
  Probed_kernel_access = 28,
  User_faults = 29,
  Fpu_threads = 30,
  Fpu_quota = 31,
  Fpu_id_reads = 32,
  Ipc_threads = 40,
  Syscall_states = 47,
  Task_deletion = 49,
  Ipc_hand_over_registers = 50,
  Ipc_hand_over_through_gate = 90,
  Deletion_partners = 53,
  Ipc_threads_across_cpus = 70,
  Thread_migration = 71,
  Remote_deletion = 72,
  Rcu_across_cpus = 73,
  Vmid_rollover = 74,
  Fpu_message_across_cpus = 75,
  Ipis_across_cpus = 76,
  Irq_across_cpus = 77,
  Kmon_entry_on_cpu1 = 78,
  Grace_period_migration = 79,
  Remote_thread_protocol = 80,
  Deletion_partners_across_cpus = 81,
  Ipc_hand_over_on_cpu1 = 88,
};

// A scenario of the stand-in root pager alone: it waits for keys typed from
// outside and ends the run itself.
enum : Unsigned32 { Stand_in_reads_keys = 42 };

enum : Address { Unmapped_address = 0x50000008 };

struct Point_scenario
{
  Test_point where;
  Scenario scenario;
};

void provoke(Scenario s)
{
  switch (s)
    {
    case Assert_after_banner:
      // False whenever this case is reached: the option then holds 1, so the comparison with 0
      // makes the assertion fire.
      assert(Koptions::o()->test_scenario == 0);
      break;
    case Panic_after_banner:
    case Panic_in_stage2:
    case Panic_before_console:
      // Three boot points share this line; the number printed, 2, 3 or 6, tells which one was hit.
      // panic does not return, so no break follows.
      panic("test scenario %u", unsigned(s));
    case Undef_in_hyp:
      // udf is permanently undefined on Arm, so it traps on any core.
      asm volatile("udf #0x42");
      break;
    // The volatile access keeps the compiler from dropping a load whose value is discarded.
    case Data_abort_in_hyp:
      (void)*reinterpret_cast<Mword volatile *>(Unmapped_address);
      break;
    case Kernel_pages:
      test_kernel_pages();
      break;
    case Fpu_state_transfer:
      test_fpu_state();
      break;
    case Timer_ticks:
      test_timer_ticks();
      break;
    case Kip_clock:
      test_kip_clock();
      break;
    case Irq_keeps_registers:
      test_irq_keeps_registers();
      break;
    case Tick_drift:
      test_tick_drift();
      break;
    case Tick_threads:
      test_tick_threads();
      break;
    case Lock_helping:
      test_lock_helping();
      break;
    case Space_threads:
      test_space_threads();
      break;
    case Kernel_request:
      test_kernel_request();
      break;
    case Guest_threads:
      test_guest_threads();
      break;
    case Key_ring_polled:
      test_key_ring();
      break;
    case Probed_kernel_access:
      test_probed_access();
      break;
    case User_faults:
      test_user_faults();
      break;
    case Fpu_threads:
      test_fpu_threads();
      break;
    case Fpu_quota:
      test_fpu_quota();
      break;
    case Ipc_threads:
      test_ipc(0);
      break;
    case Ipc_threads_across_cpus:
      test_ipc(1);
      break;
    case Thread_migration:
      test_migration();
      break;
    case Remote_deletion:
      test_remote_deletion();
      break;
    case Rcu_across_cpus:
      test_rcu_across_cpus();
      break;
    case Vmid_rollover:
      test_vmid_rollover();
      break;
    case Fpu_message_across_cpus:
      test_fpu_message_across_cpus();
      break;
    case Ipis_across_cpus:
      test_ipis();
      break;
    case Irq_across_cpus:
      test_irq_across_cpus();
      break;
    case Kmon_entry_on_cpu1:
      test_kmon_entry_on_cpu1();
      break;
    case Grace_period_migration:
      test_grace_period_migration();
      break;
    case Remote_thread_protocol:
      test_remote_thread_protocol();
      break;
    case Deletion_partners_across_cpus:
      test_deletion_partners_across_cpus();
      break;
    case Fpu_id_reads:
      test_fpu_id_reads();
      break;
    case Syscall_states:
      test_syscall_states();
      break;
    case Task_deletion:
      test_task_deletion();
      break;
    case Deletion_partners:
      test_deletion_partners();
      break;
    case Ipc_hand_over_registers:
      // The three hand-over cases share one function and differ in its arguments: 50 passes
      // (false, 0), 90 passes (true, 0) and 88 passes (true, 1).
      test_ipc_hand_over_registers(false, 0);
      break;
    case Ipc_hand_over_through_gate:
      test_ipc_hand_over_registers(true, 0);
      break;
    case Ipc_hand_over_on_cpu1:
      test_ipc_hand_over_registers(true, 1);
      break;
    // None has no table row and does not get here; the case keeps the switch complete without a
    // default, so a compiler can warn about a forgotten enumerator.
    case None:
      break;
    }
}

// A thread of any CPU waits for a timeout: the idle boot CPU is not the
// end of the run yet.
bool timeout_armed()
{
  // Offline CPUs are skipped before their queue is asked. A queue that holds just its CPU's
  // timeslice timeout does not count, or a running timeslice alone would put off the end of the
  // run.
  for (Cpu_number cpu = 0; cpu < Cpu_max; ++cpu)
    if (cpu_online(cpu)
        && Timeout_queue::timeout_queue.cpu(cpu).holds_other_than(
            &Timeslice_timeout::timeslice_timeout.cpu(cpu)))
      return true;
  return false;
}

}

// With option 23, the After_banner call finds no row, the Kernel_thread call runs
// test_lock_helping and the Idle call exits. With 70, the Idle call itself runs test_ipc(1) and
// exits once that returns.
void run_test_scenario(Test_point where)
{
  // Returning here skips both the Idle scenarios and the exit, so a later Idle call has to do
  // them. The point is tested first, so earlier boot points do not look at the timeout queues.
  if (where == Test_point::Idle && timeout_armed())
    return;

  // Being constexpr, the table needs no initialisation at run time and is ready even at
  // Before_console.
  static constexpr Point_scenario table[] = {
    { Test_point::Before_console, Panic_before_console },
    { Test_point::Stage2, Panic_in_stage2 },
    { Test_point::After_banner, Assert_after_banner },
    { Test_point::After_banner, Panic_after_banner },
    { Test_point::After_banner, Undef_in_hyp },
    { Test_point::After_banner, Data_abort_in_hyp },
    { Test_point::After_banner, Kernel_pages },
    { Test_point::After_banner, Fpu_state_transfer },
    { Test_point::After_banner, Timer_ticks },
    { Test_point::After_banner, Kip_clock },
    { Test_point::After_banner, Irq_keeps_registers },
    { Test_point::Kernel_thread, Tick_threads },
    { Test_point::Kernel_thread, Tick_drift },
    { Test_point::Kernel_thread, Lock_helping },
    { Test_point::Kernel_thread, Space_threads },
    { Test_point::Kernel_thread, Kernel_request },
    { Test_point::Kernel_thread, Guest_threads },
    { Test_point::Kernel_thread, Key_ring_polled },
    { Test_point::Kernel_thread, Probed_kernel_access },
    { Test_point::Kernel_thread, User_faults },
    { Test_point::Kernel_thread, Fpu_threads },
    { Test_point::Kernel_thread, Fpu_quota },
    { Test_point::Kernel_thread, Fpu_id_reads },
    { Test_point::Idle, Ipc_threads },
    { Test_point::Kernel_thread, Syscall_states },
    { Test_point::Idle, Task_deletion },
    { Test_point::Idle, Deletion_partners },
    { Test_point::Idle, Ipc_hand_over_registers },
    { Test_point::Idle, Ipc_hand_over_through_gate },
    { Test_point::Idle, Ipc_hand_over_on_cpu1 },
    { Test_point::Idle, Ipc_threads_across_cpus },
    { Test_point::Idle, Thread_migration },
    { Test_point::Idle, Remote_deletion },
    { Test_point::Idle, Rcu_across_cpus },
    { Test_point::Idle, Vmid_rollover },
    { Test_point::Idle, Fpu_message_across_cpus },
    { Test_point::Idle, Ipis_across_cpus },
    { Test_point::Idle, Irq_across_cpus },
    { Test_point::Idle, Kmon_entry_on_cpu1 },
    { Test_point::Idle, Grace_period_migration },
    { Test_point::Idle, Remote_thread_protocol },
    { Test_point::Idle, Deletion_partners_across_cpus },
  };
  // The enum has a fixed underlying type, so a number without an enumerator, such as 42, converts
  // without harm and matches no row.
  Scenario wanted = Scenario(Koptions::o()->test_scenario);
  // Gets the number unfiltered, including those the table handles, and runs before the table is
  // searched.
  if (where == Test_point::After_banner)
    run_user_test_scenario(wanted);
  for (auto const &e : table)
    if (e.where == where && e.scenario == wanted)
      provoke(wanted);

  // Everything ran and blocked: the test is over, unless the one thread
  // left waits for keys the test has yet to type, and ends the run itself.
  if (where == Test_point::Idle && Unsigned32(wanted) != Stand_in_reads_keys)
    semihosting_exit(Semihosting_done);
}

#endif
