// Thread migration: new scheduling parameters on the thread's own CPU, or
// a move to another CPU, which the thread's old CPU carries out when it
// processes its pending requests.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/migration.h"
#include "kern/ready_queue.h"
#include "kern/timeout.h"
#include "kern/timeslice.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

namespace {

// A move of the running thread, run by its CPU's kernel thread so that the
// thread is no longer running when it leaves.
unsigned migrate_from_kernel_thread(Drq *, Context *, void *arg)
{
  bool const resched = static_cast<Thread *>(arg)->initiate_migration();
  return resched ? Drq::No_answer | Drq::Need_resched : unsigned(Drq::No_answer);
}

}

void Context::leave_home(Cpu_number target, Mword const *params)
{
  if (_timeout)
    _timeout->reset();

  Ready_queue &rq = Sched_context::rq.current();
  if (_sched->queued())
    rq.dequeue(_sched);
  if (rq.current_sched == _sched)
    sched_program_timeslice(&rq, current()->sched());
  {
    Queue &pq = Pending_queue::pending_queue.current();
    Queue_lock_guard guard(pq);
    if (_pending_rq.queued())
      pq.dequeue(&_pending_rq);
  }

  _own_sched.set(params);
  _own_sched.set_left(_own_sched.quantum());
  _sched = &_own_sched;
  assert(!in_ready_list());
  assert(!_pending_rq.queued());
  state_add(Thread_migrate);

  Spin_lock_guard guard(_remote_state_lock);
  state_change(~_remote_state_del, _remote_state_add);
  _remote_state_add = _remote_state_del = 0;
  set_home_cpu(target);
}

void Context::leave_cpu_for_good()
{
  Queue &pq = Pending_queue::pending_queue.current();
  Queue_lock_guard queue(pq);
  Spin_lock_guard guard(_remote_state_lock);
  state_change(~_remote_state_del, _remote_state_add);
  _remote_state_add = _remote_state_del = 0;
  set_home_cpu(Cpu_invalid);
  if (_pending_rq.queued() && _pending_rq.queue() == &pq)
    pq.dequeue(&_pending_rq);
}

void Thread::migrate(Migration *m)
{
  assert(cpu_lock.test());
  // A thread on no CPU yet (a new one) is placed on the target.
  if (home_cpu() == Cpu_invalid)
    {
      set_cpu(m->cpu);
      set_home_cpu(m->cpu);
      own_sched()->set(m->params);
      if (state() & Thread_ready)
        activate();
      m->set_done();
      return;
    }

  TRACE_POINT(migration, r->set_word(36, state()); r->set_word(40, trap_state()->pc);
              r->set_word(44, home_cpu()); r->set_word(48, m->cpu));
  if (Migration *old = exchange_migration(m))
    old->set_done();
  if (check_for_current_cpu())
    {
      if (handle_migration() && !Sched_context::rq.current().schedule_in_progress)
        current()->schedule();
    }
  else
    pending_queue_enqueue();

  // The request lives on the caller's stack: wait until the thread's CPU
  // has taken it, with interrupts on, so that two CPUs moving each other's
  // threads do not wait for each other.
  cpu_lock.clear();
  while (!m->done())
    Sysreg::yield();
  cpu_lock.lock();
}

bool Thread::handle_migration()
{
  if (current() == this)
    return kernel_context_drq(migrate_from_kernel_thread, this);
  return initiate_migration();
}

bool Thread::initiate_migration()
{
  assert(current() != this);
  assert(cpu_lock.test());
  Migration *const m = exchange_migration(nullptr);
  if (!m)
    return false;
  if (m->cpu == home_cpu())
    {
      bool const resched = set_sched_params(m->params);
      m->set_done();
      return resched;
    }

  // The FPU of the old CPU is never owned by a thread of another.
  give_up_fpu();
  Cpu_number const target = m->cpu;
  migrate_away(m);
  return migrate_to(target);
}

void Thread::migrate_away(Migration *m)
{
  assert(check_for_current_cpu());
  assert(current() != this);
  assert(cpu_lock.test());
  leave_home(m->cpu, m->params);
  m->set_done();
}

bool Thread::migrate_to(Cpu_number target)
{
  assert(home_cpu() == target);
  pending_queue_enqueue();
  return false;
}

// On the new CPU: the timeout that was armed on the old one is armed here.
void Thread::finish_migration()
{
  Timeout *const t = timeout();
  if (t && !t->is_set() && !t->has_hit())
    t->set(t->expiry(), home_cpu());
}
