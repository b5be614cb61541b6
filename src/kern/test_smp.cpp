#ifdef Q7_TEST_BUILD

#include "kern/test_smp.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/kernel_clock.h"
#include "kern/kernel_mode_thread.h"
#include "kern/kmem_alloc.h"
#include "kern/rcu_wait.h"
#include "kern/task.h"
#include "kern/test_ipc_tasks.h"
#include "kern/thread.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/vmid_alloc.h"

extern "C" char const test_ipc_idle[], test_ipc_spinner[], test_ipc_fpu_timed_sleeper[],
    test_ipc_endless_spinner[], test_ipc_fpu_taker[], test_ipc_fpu_giver[];

using namespace Test_ipc;

namespace {
enum : Mword { Slot_self = 1, Slot_echo = 1 };
}

// A thread moved while it runs, from the CPU it spins on to this one, where
// it counts on to its end; and one moved while it sleeps in IPC with a
// timeout, owning the FPU, whose sleep ends on the new CPU with its FPU
// register intact.
void test_migration()
{
  Test_task tt = make_task(program_page());
  Mword volatile *const spin = tt.data + 0x600 / 4;
  Thread *const spinner = start(&tt, 2, test_ipc_spinner);
  migrate_to(spinner, 1);
  wait_until([spin] { return spin[0] != 0; });
  Mword const counted_there = spin[0];
  Cpu_number const spun_on = spinner->home_cpu();
  // It arrives while this thread waits for the move and runs to its end
  // before this thread, of priority 0, runs again.
  migrate_to(spinner, current_cpu());
  wait_until([spin] { return spin[1] != 0; });
  printf("migration: running on CPU%u counted %lu, then on CPU%u to %lu, ran on CPU%u\n",
         unsigned(spun_on), (unsigned long)counted_there, unsigned(spinner->home_cpu()),
         (unsigned long)spin[0], unsigned(spinner->cpu()));

  Mword volatile *const fs = tt.data + 0x700 / 4;
  Thread *const sleeper = start(&tt, 2, test_ipc_fpu_timed_sleeper);
  current()->schedule();
  bool const owned = sleeper->state() & Thread_fpu_owner;
  Mword const ipc_before = sleeper->state() & Thread_ipc_mask;
  migrate_to(sleeper, 1);
  wait_until([fs] { return fs[6] != 0; });
  Mword const slept_us = (fs[3] - fs[2]) * 1000000ull / Generic_timer::freq();
  printf("migration: blocked in IPC %lx owning the FPU %d, on CPU%u owning %d, woke with "
         "%lx error %lx after %lu us on CPU%u, d0 %08lx%08lx\n",
         (unsigned long)ipc_before, owned, unsigned(sleeper->home_cpu()),
         bool(sleeper->state() & Thread_fpu_owner), (unsigned long)fs[0], (unsigned long)fs[1],
         (unsigned long)slept_us, unsigned(sleeper->cpu()), (unsigned long)fs[5],
         (unsigned long)fs[4]);
}

// A task deleted from this CPU while its only thread runs on the other: the
// thread is killed there, stops counting and goes with its task, and the
// quota gets everything back.
void test_remote_deletion()
{
  void *const code = program_page();
  Thread *const deleter = make_deleter();
  Mword const used_before = quota->used();
  Test_task tt = make_task(code);
  Mword volatile *const count = tt.data + 0x800 / 4;
  Thread *const spinner = start(&tt, 2, test_ipc_endless_spinner);
  give_cap(&tt, Slot_self, spinner);
  migrate_to(spinner, 1);
  wait_until([count] { return count[0] != 0; });
  bool const running_there = spinner->home_cpu() == 1 && (spinner->state() & Thread_ready);

  bool const deleted = delete_task(deleter, tt.task, used_before);
  Mword const at_deletion = count[0];
  Unsigned64 const later = kernel_clock_us() + 10000;
  wait_until([later] { return kernel_clock_us() > later; });
  Kmem_alloc::allocator()->free(Page, tt.data);
  printf("remote deletion: running on CPU1 %s, deleted %s, quota used %lu more than before, "
         "counted on after it: %s\n", running_there ? "yes" : "no", deleted ? "yes" : "no",
         (unsigned long)(quota->used() - used_before), count[0] != at_deletion ? "yes" : "no");
}

namespace {

// The grace-period test's clock readings, in microseconds.
Unsigned64 volatile grace_started, grace_ended, blocker_released;
bool volatile blocker_holds;

// Waits for one grace period whenever it is woken.
[[noreturn]] void grace_waiter_entry()
{
  for (;;)
    {
      cpu_lock.lock();
      grace_started = kernel_clock_us();
      rcu_wait();
      grace_ended = kernel_clock_us();
      cpu_lock.clear();
      block_self();
    }
}

// Keeps its CPU from any quiescent state for 30 ms: interrupts off, so
// that the tick, which reports it, does not come.
[[noreturn]] void quiescence_blocker_entry()
{
  cpu_lock.lock();
  blocker_holds = true;
  Unsigned64 const until = kernel_clock_us() + 30000;
  while (kernel_clock_us() < until)
    ;
  blocker_released = kernel_clock_us();
  cpu_lock.clear();
  for (;;)
    block_self();
}

// One grace period of the waiter, from its wake-up to its end.
Unsigned64 grace_period(Thread *waiter)
{
  grace_ended = 0;
  {
    Cpu_lock_guard irqs;
    waiter->state_add(Thread_ready);
    waiter->activate();
  }
  wait_until([] { return grace_ended != 0; });
  return grace_ended - grace_started;
}

}

// A grace period ends only when both CPUs passed a quiescent state: once
// with the other CPU ticking, once while a thread there keeps interrupts
// off for 30 ms.
void test_rcu_across_cpus()
{
  Thread *const waiter = create_kernel_mode_thread(grace_waiter_entry, 1);
  waiter->state_del(Thread_ready);
  Unsigned64 const free_run = grace_period(waiter);

  Thread *const blocker = create_kernel_mode_thread(quiescence_blocker_entry, 1);
  migrate_to(blocker, 1);
  wait_until([] { return blocker_holds; });
  Unsigned64 const blocked_run = grace_period(waiter);
  printf("rcu: a grace period took %llu us with both CPUs ticking, %llu us with CPU1 "
         "held; it began %s and ended %s CPU1 was let go\n", (unsigned long long)free_run,
         (unsigned long long)blocked_run, grace_started < blocker_released ? "before" : "after",
         grace_ended >= blocker_released ? "after" : "before");
}

namespace {

unsigned volatile pokes;

// Runs once whenever it is woken, taking its CPU from whatever ran there.
[[noreturn]] void poker_entry()
{
  for (;;)
    {
      ++pokes;
      block_self();
    }
}

}

// The VMIDs run out while a space is active on the other CPU: that space
// keeps its number in the new generation (renewed when the CPU next
// installs it, after a kernel thread there took the CPU for a moment),
// and the space that brought the rollover gets another.
void test_vmid_rollover()
{
  void *const code = program_page();
  Test_task spinning = make_task(code);
  Mword volatile *const count = spinning.data + 0x800 / 4;
  Thread *const spinner = start(&spinning, 2, test_ipc_endless_spinner);
  migrate_to(spinner, 1);
  wait_until([count] { return count[0] != 0; });
  Thread *const poker = create_kernel_mode_thread(poker_entry, 3);
  move_to(poker, 1);
  Unsigned64 const before = *spinning.task->vmid_word();
  Unsigned64 const generation = Vmid_alloc::vmids.generation();

  Vmid_alloc::vmids.leave_one_vmid();
  Test_task last = make_task(code);
  start(&last, 2, test_ipc_idle);
  current()->schedule();
  Test_task first = make_task(code);
  start(&first, 2, test_ipc_idle);
  current()->schedule();
  unsigned const pokes_then = pokes;
  {
    Cpu_lock_guard irqs;
    poker->state_add(Thread_ready);
    poker->activate();
  }
  Mword const count_then = count[0];
  wait_until([pokes_then, count, count_then] { return pokes != pokes_then && count[0] != count_then; });
  printf("vmid: generation %llx then %llx; the space on CPU1 %llx then %llx; the last number "
         "%llx, the space after it %llx\n", (unsigned long long)generation,
         (unsigned long long)Vmid_alloc::vmids.generation(), (unsigned long long)before,
         (unsigned long long)*spinning.task->vmid_word(),
         (unsigned long long)*last.task->vmid_word(), (unsigned long long)*first.task->vmid_word());
}

// A message with the sender's FPU state to a receiver of the other CPU
// that owns that CPU's FPU: the receiver gives its unit up before the
// message's state replaces its own, and finds the sender's register.
void test_fpu_message_across_cpus()
{
  Test_task tt = make_task(program_page());
  Mword volatile *const taken = tt.data + 0xa00 / 4;
  Mword volatile *const given = tt.data + 0xa10 / 4;
  Thread *const taker = start(&tt, 2, test_ipc_fpu_taker);
  move_to(taker, 1);
  bool const owned = taker->state() & Thread_fpu_owner;
  give_cap(&tt, Slot_echo, taker);
  start(&tt, 2, test_ipc_fpu_giver);
  wait_until([taken, given] { return taken[3] && given[1]; });
  printf("fpu across cpus: the receiver owned its FPU %d, sent %lx, received %lx with d0 "
         "%08lx%08lx\n", owned, (unsigned long)given[0], (unsigned long)taken[2],
         (unsigned long)taken[1], (unsigned long)taken[0]);
}

#endif
