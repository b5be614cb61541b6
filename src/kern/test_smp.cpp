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

extern "C" char const test_ipc_programs[], test_ipc_idle[], test_ipc_spinner[], test_ipc_fpu_timed_sleeper[],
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

bool volatile hold_cpu1, cpu1_held;
Cpu_number volatile grace_woke_on = Cpu_invalid;

// Keeps CPU1 from any quiescent state while hold_cpu1 is set: the window
// in which a grace period cannot end.
[[noreturn]] void cpu1_holder_entry()
{
  for (;;)
    {
      cpu_lock.lock();
      cpu1_held = true;
      while (hold_cpu1)
        ;
      cpu1_held = false;
      cpu_lock.clear();
      block_self();
    }
}

// Waits for one grace period and notes the CPU it woke on.
[[noreturn]] void grace_noting_waiter_entry()
{
  cpu_lock.lock();
  rcu_wait();
  grace_woke_on = current_cpu();
  cpu_lock.clear();
  for (;;)
    block_self();
}

}

// A thread moved to CPU1 while it waits for a grace period, which CPU1
// holds open, wakes there when the period ends on this CPU, where it
// queued its wait.
void test_grace_period_migration()
{
  hold_cpu1 = true;
  Thread *const holder = create_kernel_mode_thread(cpu1_holder_entry, 1);
  migrate_to(holder, 1);
  wait_until([] { return cpu1_held; });

  Thread *const waiter = create_kernel_mode_thread(grace_noting_waiter_entry, 2);
  {
    Cpu_lock_guard irqs;
    waiter->activate();
  }
  bool const waiting = waiter->state() & Thread_lock_wait;
  migrate_to(waiter, 1);
  Cpu_number const moved_to = waiter->home_cpu();
  hold_cpu1 = false;
  wait_until([] { return grace_woke_on != Cpu_invalid; });
  printf("grace period migration: waiting %s, moved to CPU%u while CPU1 held the period open, "
         "woke on CPU%u\n", waiting ? "yes" : "no", unsigned(moved_to), unsigned(grace_woke_on));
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

namespace {

Thread *volatile protocol_target;
Mword volatile protocol_results[6];  // time tag, low, high; ex_regs tag, old ip, old sp
bool volatile protocol_done;

// Reads the target's consumed time and starts it at the counting spinner,
// through the thread protocol, as a thread of this CPU.
[[noreturn]] void protocol_caller_entry()
{
  enum : Mword { Proto_thread = Mword(Unsigned16(-12)) << 16, Right_control = 0x2 };
  Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { 3 };
  Mword out[3] = {};
  Thread *const t = protocol_target;
  protocol_results[0] = t->invoke_protocol(nullptr, Right_control, Proto_thread | 1, utcb, out);
  protocol_results[1] = out[0];
  protocol_results[2] = out[1];
  utcb[0] = 1;
  utcb[1] = Code + (test_ipc_spinner - test_ipc_programs);
  utcb[2] = ~Mword(0);
  protocol_results[3] = t->invoke_protocol(nullptr, Right_control, Proto_thread | 3, utcb, out);
  protocol_results[4] = out[1];
  protocol_results[5] = out[2];
  protocol_done = true;
  for (;;)
    block_self();
}

}

// Ex_regs and the consumed time of a thread that runs on the other CPU:
// both go there as requests and come back with its values.
void test_remote_thread_protocol()
{
  Test_task tt = make_task(program_page());
  Mword volatile *const endless = tt.data + 0x800 / 4;
  Mword volatile *const spin = tt.data + 0x600 / 4;
  Thread *const t = start(&tt, 2, test_ipc_endless_spinner);
  migrate_to(t, 1);
  wait_until([endless, t] { return endless[0] != 0 && t->consumed_time() >= 2000; });

  protocol_target = t;
  Thread *const caller = create_kernel_mode_thread(protocol_caller_entry, 1);
  {
    Cpu_lock_guard irqs;
    caller->activate();
  }
  wait_until([] { return protocol_done; });
  wait_until([spin] { return spin[1] != 0; });

  Address const loop = Code + (test_ipc_endless_spinner - test_ipc_programs);
  Unsigned64 const time = protocol_results[1] | (Unsigned64(protocol_results[2]) << 32);
  printf("remote protocol: consumed time tag %lx, at least 2000 us %s; ex_regs tag %lx, old ip in "
         "the endless spinner %s, old sp the UTCB %s; the new program ran to its end on CPU%u\n",
         (unsigned long)protocol_results[0], time >= 2000 ? "yes" : "no",
         (unsigned long)protocol_results[3],
         protocol_results[4] >= loop && protocol_results[4] < loop + 0x14 ? "yes" : "no",
         protocol_results[5] == t->utcb_user() ? "yes" : "no", unsigned(t->home_cpu()));
}

#endif
