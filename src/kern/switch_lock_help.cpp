#include "kern/switch_lock_help.h"

#include "kern/cpu_lock.h"

namespace {

Context_lock_helping helping;

}

// A context taking its first lock claims to run under a lock; a helper
// reserving it meanwhile makes it wait until the helper is done. Here and
// below o is the running context: its CPU field names this CPU, without a
// call to ask for it.
void Context_lock_helping::claim_first_lock(Context *o)
{
  assert_text(o->cpu() == o->home_cpu(), "current_cpu() == o->home_cpu()");
  // Mostly no helper has reserved it: the first swap finds it free.
  while (!o->cas_running_under_lock(Context::Not_under_lock, Context::Running_locked))
    while (o->running_under_lock() != Context::Not_under_lock)
      ;
}

// The lock word was taken by someone else: undo the first-lock claim.
void Context_lock_helping::abort_acquire(Context *o)
{
  if (o->lock_count() <= 0)
    o->set_running_under_lock(Context::Not_under_lock);
}

// After o released a lock (its count already lowered): a last lock
// released at home ends running under a lock; a helped owner gives the CPU
// back to its donor and goes home.
void Context_lock_helping::after_release(Context *o)
{
  if (o->lock_count() == 0 && o->home_cpu() == o->cpu())
    o->set_running_under_lock(Context::Not_under_lock);

  bool back_home = true;
  Context *h = o->donor();
  if (h != o)
    back_home = h->home_cpu() == o->cpu()
                && o->switch_to_locked(h, Context::Keep_donor) == Context::Switched;

  if (back_home && (o->lock_count() > 0 || o->home_cpu() == o->cpu()))
    return;

  o->schedule();
  if (o->home_cpu() == o->cpu() && o->lock_count() == 0
      && o->running_under_lock() == Context::Running_locked)
    o->set_running_under_lock(Context::Not_under_lock);
}

// One helping step of the running context for owner.
void Context_lock_helping::help(Switch_lock *lock, Context *owner)
{
  Context *c = ::current();
  if (c->switch_to_helping(owner, lock) != Context::Not_switched)
    return;

  // Helping was impossible: take pending interrupts, then leave this CPU
  // when the waiter's home is elsewhere now.
  cpu_lock.clear();
  cpu_lock.lock();
  if (c->home_cpu() != current_cpu())
    c->schedule();
}

// Reserves the lock owner t and runs it on this CPU on the waiter's time.
Context::Switch_result Context::switch_to_helping(Context *t, Switch_lock const *lock)
{
  assert(t);
  assert(cpu_lock.test());
  assert(current() != t);
  assert(current() == this);

  if (t->running_under_lock() != Not_under_lock)
    return Not_switched;
  if (!t->cas_running_under_lock(Not_under_lock, Reserved_by_helper))
    return Not_switched;
  if (t->lock_count() == 0 || lock->owner() != t)
    {
      t->unmark_running_under_lock();
      return Not_switched;
    }
  t->set_running_under_lock(Running_locked);
  return switch_exec_or_unmark(t, Helping);
}

// The switch to t, marked as running under its lock: a t that cannot run
// was not switched to and runs nowhere, so the mark goes again, or no
// helper and no CPU would ever switch to it.
Context::Switch_result Context::switch_exec_or_unmark(Context *t, Switch_mode mode)
{
  Switch_result const r = switch_exec(t, mode);
  if (r == Not_switched && t->cas_running_under_lock(Running_locked, Not_under_lock))
    t->repost_deferred_requests();
  return r;
}

// Installs the helping side into Switch_lock.
void switch_lock_help_init()
{
  Switch_lock::set_sched(&helping);
}
