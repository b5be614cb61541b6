#pragma once
// Helping for Switch_lock: a waiter lends its CPU, time and priority to the
// lock owner, and the owner gives the CPU back when it lets go.

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/switch_lock.h"

// The scheduler side of Switch_lock over contexts. The kernel's locks call
// it directly (it is final): a lock taken or released while the context
// holds others, the common case inside the mapping database, then costs no
// call. The first lock's claim and the last one's release are out of line.
class Context_lock_helping final : public Switch_lock_sched
{
public:
  Context *current() override { return ::current(); }
  void begin_acquire(Context *o) override
  {
    if (o->lock_count() > 0)
      {
        assert_text(o->running_under_lock(), "o->_running_under_lock");
        return;
      }
    claim_first_lock(o);
  }
  bool holds_locks(Context *o) override
  {
    if (o->lock_count() <= 0)
      return false;
    assert_text(o->running_under_lock(), "o->_running_under_lock");
    return true;
  }
  void abort_acquire(Context *o) override;
  void end_acquire(Context *o) override { o->inc_lock_count(); }
  void released(Context *o) override
  {
    // On its own time, still holding locks: nothing to give back; its last
    // lock released at home: it no longer runs under a lock.
    Smword const held = o->dec_lock_count();
    if (o->donor() == o)
      {
        if (held > 0)
          return;
        if (o->home_cpu() == o->cpu())
          {
            o->set_running_under_lock(Context::Not_under_lock);
            return;
          }
      }
    after_release(o);
  }
  void help(Switch_lock *lock, Context *owner) override;

private:
  static void claim_first_lock(Context *o);
  static void after_release(Context *o);
};

// Installs the helping scheduler side into Switch_lock (boot, before the
// boot CPU's kernel thread enables the locks).
void switch_lock_help_init();
