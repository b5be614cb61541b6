// Read-copy-update state machine. Every per-CPU list is touched only by its own
// CPU with interrupts masked; the global state only under its lock.

#include "kern/rcu.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

namespace {

// Orders the batch numbers against the CPU mask for other CPUs.
inline void barrier()
{
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

}

void Rcu_list::append(Rcu_list &o)
{
  if (o.empty())
    return;
  *tail = o.head;
  tail = o.tail;
  o.clear();
}

void Rcu_glbl::start_batch()
{
  next_pending = 0;
  barrier();
  current = rcu_batch_after(current);
  barrier();
  cpu_mask = active_mask;
}

void Rcu_glbl::cpu_quiet(unsigned cpu)
{
  Unsigned32 bit = 1u << cpu;
  if (!(cpu_mask & bit))
    return;
  cpu_mask &= ~bit;
  if (cpu_mask)
    return;
  completed = current;
  if (next_pending)
    start_batch();
}

void Rcu_data::call(Rcu_item *item, Rcu_callback cb)
{
  assert(cpu_lock.test());
  item->callback = cb;
  next_list.enqueue(item);
  ++len;
  TRACE_POINT(rcu_call, tbuf_record_rcu(r, cpu, item, Rcu_call_kind));
}

bool Rcu_data::pending(Rcu_glbl const *rgp) const
{
  if (!cur_list.empty() && rcu_batch_reached(rgp->completed, batch))
    return true;
  if (cur_list.empty() && !next_list.empty())
    return true;
  if (!done_list.empty())
    return true;
  return q_batch != rgp->current || pending_report;
}

void Rcu_data::advance_lists(Rcu_glbl *rgp)
{
  if (!cur_list.empty() && rcu_batch_reached(rgp->completed, batch))
    done_list.append(cur_list);

  if (next_list.empty() || !cur_list.empty())
    return;

  cur_list.append(next_list);
  batch = rcu_batch_after(rgp->current);
  barrier();
  if (rgp->next_pending)
    return;

  Spin_lock_guard g(rgp->lock);
  rgp->next_pending = 1;
  if (rgp->completed == rgp->current)
    rgp->start_batch();
}

void Rcu_data::check_quiescent_state(Rcu_glbl *rgp)
{
  if (q_batch != rgp->current)
    {
      // A new batch: the quiescent state must come after this point.
      q_batch = rgp->current;
      q_passed = 0;
      pending_report = 1;
      return;
    }

  if (!pending_report || !q_passed)
    return;

  pending_report = 0;
  Spin_lock_guard g(rgp->lock);
  if (q_batch == rgp->current)
    rgp->cpu_quiet(cpu);
}

bool Rcu_data::run_done_list()
{
  assert(cpu_lock.test());
  bool resched = false;
  Unsigned32 called = 0;
  for (Rcu_item *i = done_list.head; i;)
    {
      Rcu_item *next = i->next;
      resched |= i->callback(i);
      ++called;
      i = next;
    }
  len -= called;
  done_list.clear();
  return resched;
}

bool Rcu_data::do_pending_work(Rcu_glbl *rgp)
{
  assert(cpu_lock.test());
  TRACE_POINT(rcu_callbacks, tbuf_record_rcu(r, cpu, nullptr, Rcu_process_kind));
  advance_lists(rgp);
  check_quiescent_state(rgp);
  if (done_list.empty())
    return false;
  return run_done_list();
}

void Rcu_data::enter_idle(Rcu_glbl *rgp)
{
  if (idle)
    return;
  idle = 1;
  TRACE_POINT(rcu_idle, tbuf_record_rcu(r, cpu, nullptr, Rcu_idle_kind));

  Cpu_lock_guard cg;
  Spin_lock_guard g(rgp->lock);
  rgp->active_mask &= ~(1u << cpu);
  if (q_batch != rgp->current || pending_report)
    {
      pending_report = 0;
      q_batch = rgp->current;
      rgp->cpu_quiet(cpu);
      // The batch that may have started now does not wait for this CPU.
      q_batch = rgp->current;
    }
  assert(!pending(rgp));
}

void Rcu_data::leave_idle(Rcu_glbl *rgp)
{
  if (!idle)
    return;
  idle = 0;
  TRACE_POINT(rcu_idle, tbuf_record_rcu(r, cpu, nullptr, Rcu_unidle_kind));

  Cpu_lock_guard cg;
  Spin_lock_guard g(rgp->lock);
  rgp->active_mask |= 1u << cpu;
  q_batch = rgp->current;
  // A batch started while every CPU was idle waits for no CPU, so no report
  // would ever complete it: it is over, and the wanted one starts with this
  // CPU in its mask.
  if (!rgp->cpu_mask && rgp->completed != rgp->current)
    {
      rgp->completed = rgp->current;
      if (rgp->next_pending)
        rgp->start_batch();
    }
}
