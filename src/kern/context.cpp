#include "kern/context.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/ready_queue.h"

PER_CPU_DATA Cpu_local<Context *> Context::kernel_context;

#ifdef Q7_HOST_TEST
Context *host_current_context;
#endif

// The CPU the caller runs on.
Cpu_number current_cpu()
{
  return current()->cpu();
}

Context::Context()
: _kernel_sp(reinterpret_cast<Address>(this) + Initial_kernel_sp),
  _donor(this),
  _sched(&_own_sched)
{}

// Whether code for this context may run here.
bool Context::on_home_or_offline() const
{
  bool check = cpu_online(home_cpu());
  return !check || check_for_current_cpu();
}

// Publishes flags to set and to clear for the home CPU to apply.
void Context::set_remote_state(Mword add, Mword del)
{
  {
    Cpu_lock_guard irqs;
    Spin_lock_guard guard(_remote_state_lock);
    _remote_state_add = (_remote_state_add & ~del) | add;
    _remote_state_del = (_remote_state_del & ~add) | del;
  }
  pending_queue_enqueue();
}

// Applies a published remote state change on the home CPU.
void Context::apply_remote_state()
{
  if (!__atomic_load_n(&_remote_state_add, __ATOMIC_RELAXED)
      && !__atomic_load_n(&_remote_state_del, __ATOMIC_RELAXED))
    return;

  Mword add, del;
  {
    Cpu_lock_guard irqs;
    Spin_lock_guard guard(_remote_state_lock);
    add = _remote_state_add;
    del = _remote_state_del;
    _remote_state_add = _remote_state_del = 0;
  }

  bool check = cpu_online(home_cpu());
  assert(!check || check_for_current_cpu());
  state_change(~del, add);
}

// Replaces the scheduling context; the new one goes behind its peers.
void Context::set_sched(Sched_context *sc)
{
  Ready_queue &rq = Sched_context::rq.current();
  if (rq.current_sched == _sched)
    rq.current_sched = nullptr;
  if (_sched->queued())
    rq.dequeue(_sched);
  rq.enqueue(sc, false);
  _sched = sc;
}

// Makes the context ready without switching; returns the wake-up decision.
bool Context::wake_without_switch(Sched_context *crs)
{
  bool check = cpu_online(home_cpu());
  assert(!check || check_for_current_cpu());
  state_add(Thread_ready);
  return queue_woken(crs);
}

// Queues a runnable context at the front; returns the wake-up decision.
bool Context::queue_woken(Sched_context *crs)
{
  Sched_context::ready_enqueue(_sched);
  return Sched_context::unblock(_sched, crs);
}

// Publishes Thread_ready for a remote home CPU; false when the home CPU
// turned out to be this one.
static bool activate_remote(Context *c, Spin_lock_byte &lock, Mword &add, Mword &del)
{
  {
    Spin_lock_guard guard(lock);
    if (c->check_for_current_cpu())
      return false;
    add |= Thread_ready;
    del &= ~Mword(Thread_ready);
  }
  c->pending_queue_enqueue();
  return true;
}

// Makes the context ready, on its home CPU or through it, and runs it now
// when it must preempt the running context.
void Context::activate()
{
  Cpu_lock_guard guard;
  if (!check_for_current_cpu()
      && activate_remote(this, _remote_state_lock, _remote_state_add, _remote_state_del))
    return;

  bool check = cpu_online(home_cpu());
  assert(!check || check_for_current_cpu());
  state_add(Thread_ready);

  Ready_queue &rq = Sched_context::rq.current();
  Context *running = current();
  // An interrupt in the scheduler's window leaves the choice to the
  // interrupted scheduler, which looks at the queue again right after.
  if (rq.schedule_in_progress || !Sched_context::unblock(_sched, running->sched()))
    {
      rq.enqueue(_sched, true);
      return;
    }

  rq.switch_sched(_sched);
  if (this == running)
    {
      if (home_cpu() == cpu() && handle_pending_requests())
        schedule();
      return;
    }
  if (running->switch_to_locked(this, Own_time) != Switched)
    running->schedule();
}

// Gives up the CPU to the best runnable context of this CPU.
void Context::schedule()
{
  Cpu_lock_guard guard;
  assert(!Sched_context::rq.current().schedule_in_progress);
  if (_donor != this)
    _donor = this;

  // Moved away while running: the kernel thread of this CPU takes it home.
  while (home_cpu() != current_cpu())
    {
      Context *kc = kernel_context.current();
      assert(this != kc);
      kc->state_add(Thread_resched);
      Switch_result r = switch_to_locked(kc, Keep_donor);
      if (r == Switched)
        return;
      if (r == Not_switched)
        assert(false);
    }

  assert(this == current());
  if (runnable() && _sched->left() && !_sched->queued())
    Sched_context::rq.current().enqueue(_sched, true);

  for (;;)
    {
      Cpu_number loop_cpu = current_cpu();
      Ready_queue &rq = Sched_context::rq.cpu(loop_cpu);
      Sched_context *next_to_run = rq.next_to_run();
      assert(next_to_run);
      Context *next = next_to_run->context();

      if (!next->runnable())
        rq.dequeue(next_to_run);   // dropped lazily once it reaches the head
      else
        {
          rq.switch_sched(next->sched());
          if (next == this)
            {
              if (home_cpu() != cpu() || !handle_pending_requests())
                return;
              continue;
            }
          Switch_result r = switch_to_locked(next, Own_time);
          if (r == Switched)
            return;
          if (r == Switched_resched)
            continue;
        }

      // Preemption point: pending interrupts are taken here.
      rq.schedule_in_progress = this;
      cpu_lock.clear();
      cpu_lock.lock();
      if (current_cpu() != loop_cpu)
        return;
      rq.schedule_in_progress = nullptr;
    }
}
