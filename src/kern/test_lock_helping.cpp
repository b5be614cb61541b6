#ifdef Q7_TEST_BUILD

#include "kern/test_lock_helping.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/kernel_mode_thread.h"
#include "kern/panic.h"
#include "kern/switch_lock.h"
#include "kern/thread.h"

namespace {

enum : unsigned
{
  Holder_prio = 1,
  Waiter_prio = 2,
  Max_events = 8,
};

Switch_lock lock;
Thread *holder, *waiter;

// What the threads saw, in order.
struct Event
{
  char const *what;
  bool ok;
};
Event events[Max_events];
unsigned event_count;

void note(char const *what, bool ok)
{
  if (event_count < Max_events)
    events[event_count++] = { what, ok };
}

[[noreturn]] void block_for_good()
{
  current()->state_del(Thread_ready);
  current()->schedule();
  panic("lock helping: a blocked thread ran again");
}

// Takes the lock and wakes the waiter, which preempts it at once; what
// follows runs on the waiter's time.
[[noreturn]] void holder_entry()
{
  note("holder locked", lock.lock() == Switch_lock::Locked);
  waiter->activate();
  note("holder runs for the waiter", current()->donor() == waiter);
  lock.unlock();
  note("holder after its unlock, on its own time", current()->donor() == holder);
  block_for_good();
}

[[noreturn]] void waiter_entry()
{
  note("waiter finds the lock taken", lock.owner() == holder);
  Switch_lock::Status s = lock.lock();
  note("waiter locked", s == Switch_lock::Locked && lock.owner() == waiter);
  lock.unlock();
  block_for_good();
}

Switch_lock held_lock;
Thread *volatile sleeper;
bool volatile sleeper_unlocked;

// Takes the lock and waits while it holds it: an owner that cannot run.
[[noreturn]] void sleeper_entry()
{
  held_lock.lock();
  current()->state_del(Thread_ready);
  current()->schedule();
  held_lock.unlock();
  sleeper_unlocked = true;
  block_for_good();
}

char const *result_name(Context::Switch_result r)
{
  return r == Context::Not_switched ? "not switched" : "switched";
}

// A lock owner that is not runnable when this CPU, or a helper, tries to
// switch to it: neither switch happens, and neither leaves it marked as
// running under its lock, or nobody would switch to it again once it is
// woken.
void test_owner_not_runnable()
{
  sleeper = create_kernel_mode_thread(sleeper_entry, Holder_prio);
  sleeper->activate();
  Context *const self = current();
  Cpu_lock_guard irqs;
  Context::Switch_result const by_cpu = self->switch_to_locked(sleeper, Context::Own_time);
  Mword const after_cpu = sleeper->running_under_lock();
  Context::Switch_result const by_helper = self->switch_to_helping(sleeper, &held_lock);
  Mword const after_helper = sleeper->running_under_lock();
  sleeper->state_add(Thread_ready);
  sleeper->activate();
  printf("lock owner not runnable: its CPU %s, left marked %s; a helper %s, left marked %s; "
         "woken it ran to its unlock: %s\n", result_name(by_cpu),
         after_cpu == Context::Not_under_lock ? "no" : "yes", result_name(by_helper),
         after_helper == Context::Not_under_lock ? "no" : "yes", sleeper_unlocked ? "yes" : "no");
}

}

void test_lock_helping()
{
  holder = create_kernel_mode_thread(holder_entry, Holder_prio);
  waiter = create_kernel_mode_thread(waiter_entry, Waiter_prio);
  waiter->state_del(Thread_ready);
  holder->activate();

  for (unsigned i = 0; i < event_count; ++i)
    printf("lock helping: %s: %s\n", events[i].what, events[i].ok ? "yes" : "no");
  printf("lock helping: free at the end: %s\n", lock.owner() ? "no" : "yes");
  test_owner_not_runnable();
}

#endif
