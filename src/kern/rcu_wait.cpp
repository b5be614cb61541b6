#include "kern/rcu_wait.h"

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/cpu_lock.h"
#include "kern/rcu.h"
#include "kern/reap_list.h"
#include "kern/thread_state.h"

namespace {

struct Grace_waiter final : Rcu_item
{
  Context *waiter;
};

// Runs on the CPU the waiter queued its item on, which it may have left
// since: its new home then applies the wake-up.
bool grace_period_over(Rcu_item *i)
{
  Context *const c = static_cast<Grace_waiter *>(i)->waiter;
  Cpu_number const home = c->home_cpu();
  if (__builtin_expect(home != current()->cpu(), 0) && cpu_online(home))
    {
      c->set_remote_state(Thread_ready, Thread_lock_wait);
      return false;
    }
  c->state_change(~Mword(Thread_lock_wait), Thread_ready);
  return c->wake_without_switch(current()->sched());
}

class Kernel_rcu_waiter final : public Rcu_waiter
{
public:
  void rcu_wait() override { ::rcu_wait(); }
};

Kernel_rcu_waiter kernel_waiter;

}

void rcu_wait()
{
  assert(cpu_lock.test());
  Context *const c = current();
  Grace_waiter w;
  w.waiter = c;
  c->state_change(~Mword(Thread_ready), Thread_lock_wait);
  Rcu::call(&w, grace_period_over);
  while (c->state() & Thread_lock_wait)
    {
      // A cancel (ex_regs, a kill) makes the waiter ready before its grace
      // period is over; chosen again at once, it would keep its CPU from
      // the quiescent state the period waits for.
      c->state_change(~Mword(Thread_ready), 0);
      c->schedule();
    }
}

void init_rcu_wait() { Reap_list::set_rcu_waiter(&kernel_waiter); }
