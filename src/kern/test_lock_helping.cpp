#ifdef Q7_TEST_BUILD

#include "kern/test_lock_helping.h"

#include <stdio.h>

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
}

#endif
