// Deferred requests: handing a function to the home CPU of a context,
// running it there and answering its sender; and the pending-request queue
// through which a CPU learns that contexts have work for it.

#include "kern/drq.h"

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/cpu_lock.h"
#include "kern/ipi.h"
#include "kern/ready_queue.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

PER_CPU_DATA Cpu_local<Kernel_request> Context::kernel_request;
PER_CPU_DATA Cpu_local<Queue> Pending_queue::pending_queue;

// Removes i from q if it is still there; returns whether it was.
static bool take_back(Queue &q, Queue_item *i)
{
  Queue_lock_guard guard(q);
  if (!i->queued() || i->queue() != &q)
    return false;
  q.dequeue(i);
  return true;
}

// Queues this context on its home CPU and wakes that CPU when its queue
// was empty; a context of an offline CPU gets its state change directly.
void Context::pending_queue_enqueue()
{
  Cpu_number h = home_cpu();
  Queue &pq = Pending_queue::pending_queue.cpu(h);
  Cpu_lock::Status irqs = cpu_lock.test_and_set();
  pq.lock();

  // The home moved meanwhile: the new home is responsible.
  if (home_cpu() != h)
    {
      pq.unlock();
      cpu_lock.set(irqs);
      return;
    }

  if (!cpu_online(h))
    {
      apply_remote_state();
      pq.unlock();
      cpu_lock.set(irqs);
      return;
    }

  bool was_empty = pq.empty();
  if (!_pending_rq.queued())
    pq.enqueue(&_pending_rq);
  pq.unlock();
  if (was_empty)
    Ipi::send(h, Ipi::Request);
  cpu_lock.set(irqs);
}

// Hands drq to this context: runs it now when this context lives here,
// else queues it for the home CPU. Returns true when this CPU must schedule.
bool Context::enqueue_drq(Drq *drq)
{
  assert(cpu_lock.test());
  // An answer travels in its sender's own request record.
  TRACE_POINT(drq, tbuf_record_drq(r, Context::of(drq) == this ? Drq_send_reply : Drq_do_send, drq,
                                   reinterpret_cast<void const *>(drq->func), this, true));

  if (!check_for_current_cpu())
    {
      {
        Queue_lock_guard guard(_drq_q);
        _drq_q.enqueue(drq);
      }
      if (!check_for_current_cpu() && cpu_online(home_cpu()))
        {
          pending_queue_enqueue();
          return false;
        }
      // The home CPU went offline or became this CPU meanwhile: run the
      // request here, unless the home CPU has taken it already.
      if (!take_back(_drq_q, drq))
        return false;
    }

  bool resched = execute_drq(&_drq_q, drq, true);
  if (!check_for_current_cpu())
    return false;
  if (in_ready_list() || !runnable())
    return resched;
  Sched_context::ready_enqueue(_sched);
  return true;
}

// Marks the waiting sender s answered.
static void answer_locally(Context *s)
{
  bool check = cpu_online(s->home_cpu());
  assert(!check || s->check_for_current_cpu());
  s->state_del(Thread_drq_wait);
  s->state_add(Thread_ready);
}

// Runs drq for the context owning q and answers its sender.
bool Context::execute_drq(Queue *q, Drq *drq, bool local)
{
  Context *t = Context::of(q);
  Context *s = Context::of(drq);

  // The answer came home to its sender.
  if (s == t)
    {
      TRACE_POINT(drq, tbuf_record_drq(r, Drq_do_reply, drq, reinterpret_cast<void const *>(drq->func), t, true));
      answer_locally(t);
      t->apply_remote_state();
      return !t->runnable();
    }

  bool resched = false;
  if (drq->func)
    {
      t->apply_remote_state();
      bool check = cpu_online(t->home_cpu());
      assert(!check || t->check_for_current_cpu());
      TRACE_POINT(drq, tbuf_record_drq(r, Drq_do_request, drq, reinterpret_cast<void const *>(drq->func), t, true));
      unsigned r = drq->func(drq, t, drq->arg);
      resched = r & Drq::Need_resched;
      if (r & Drq::No_answer)
        return resched;
    }

  if (!local)
    resched |= s->enqueue_drq(drq);
  else
    answer_locally(s);
  return resched;
}

// Runs the requests of this context that wait in its queue.
static bool run_queued_requests(Queue &q)
{
  bool resched = false;
  for (;;)
    {
      Queue_item *i;
      {
        Queue_lock_guard guard(q);
        i = q.first();
        if (!i)
          break;
        q.dequeue(i);
      }
      resched |= Context::execute_drq(&q, static_cast<Drq *>(i), false);
    }
  return resched;
}

// Runs what is pending for this context on its home CPU.
bool Context::run_pending_requests()
{
  // A dead thread, which has no CPU any more, answers what was queued for
  // it before it left its CPU.
  assert_text(on_home_or_offline(), "check_for_current_cpu()");
  assert(cpu_lock.test());

  bool resched = false;
  Mword st = state();
  if (st & (Thread_migrate | Thread_resched))
    {
      bool check = cpu_online(home_cpu());
      assert(!check || check_for_current_cpu());
      state_del(Thread_migrate | Thread_resched);
      if (st & Thread_migrate)
        finish_migration();
      resched = st & Thread_resched;
    }

  if (_drq_q.empty())
    return resched;

  resched |= run_queued_requests(_drq_q);
  bool check = cpu_online(home_cpu());
  assert(!check || check_for_current_cpu());
  state_del(Thread_drq_ready);
  if (!resched)
    resched = !(state() & Thread_ready);
  return resched;
}

// Runs func on this context's CPU with the sender's own request record and
// blocks the sender until it has run. A target of this CPU gets the call
// directly; if that made it ready it is queued as any woken context.
bool Context::send_drq(Drq::Func func, void *arg)
{
  Context *cur = current();
  if (check_for_current_cpu())
    {
      func(nullptr, nullptr, arg);
      Cpu_lock_guard guard;
      if (!runnable() || in_ready_list())
        return false;
      return queue_woken(cur->sched());
    }

  Drq::Wait_mode wait = Drq::Wait;
  Drq *drq = &cur->_drq;
  assert(wait != Drq::Wait || !(cur->state() & Thread_drq_ready) || cur->home_cpu() == home_cpu());
  assert((wait != Drq::Wait && drq != &_drq) || !(cur->state() & Thread_drq_wait));
  assert(!drq->queued());

  drq->func = func;
  drq->arg = arg;
  TRACE_POINT(drq, tbuf_record_drq(r, Drq_send, drq, reinterpret_cast<void const *>(func), this, true));
  Cpu_lock_guard guard;
  assert(cur->check_for_current_cpu());
  cur->state_add(Thread_drq_wait);
  enqueue_drq(drq);

  while (cur->state() & Thread_drq_wait)
    {
      assert(cur->check_for_current_cpu());
      cur->state_del(Thread_ready_mask);
      cur->schedule();
    }
  TRACE_POINT(drq, tbuf_record_drq(r, Drq_done, drq, reinterpret_cast<void const *>(func), this, true));
  return false;
}

// Lets the current CPU's kernel thread run func on behalf of this context.
bool Context::kernel_context_drq(Drq::Func func, void *arg)
{
  Cpu_lock_guard guard;
  if (home_cpu() == cpu())
    {
      assert(this == current());
      if (runnable() && _sched->left() && !_sched->queued())
        Sched_context::ready_enqueue(_sched);
    }

  Context *kc = kernel_context.current();
  if (kc == this)
    return func(nullptr, kc, arg) & Drq::Need_resched;

  Kernel_request &kr = kernel_request.current();
  kr.drq.func = func;
  kr.drq.arg = arg;
  kr.context = this;
  {
    Queue_lock_guard qg(kc->_drq_q);
    kc->_drq_q.enqueue(&kr.drq);
  }

  Sched_context::rq.current().switch_sched(kc->sched());
  return switch_to_locked(kc, Own_time) != Switched;
}

// Runs the requests queued for c, which this CPU does not run now, here
// and now rather than when c is next scheduled: a better context of this
// CPU that never blocks would keep c from running, and every sender of
// any priority on another CPU waiting for c with it (a deletion of c
// included). The request functions need c's home CPU, not its stack. The
// claim a helper makes keeps c from being run by a lock waiter of another
// CPU meanwhile; false, with nothing run, when c executes under a lock
// elsewhere already.
static bool run_requests_of_absent(Context *c, bool *resched)
{
  if (!c->cas_running_under_lock(Context::Not_under_lock, Context::Reserved_by_helper))
    return false;
  *resched |= run_queued_requests(*c->drq_queue());
  // Set by an earlier round that found c under a lock elsewhere.
  c->state_del(Thread_drq_ready);
  c->set_running_under_lock(Context::Not_under_lock);
  return true;
}

// Requests that the home CPU left waiting while this context ran under a
// lock elsewhere, or was reserved by a helper, go to it again now that the
// mark is gone: a better context there that never blocks would keep them
// waiting as long as this one, with every sender of any CPU.
void Context::repost_deferred_requests()
{
  if (state() & Thread_drq_ready)
    pending_queue_enqueue();
}

void Context::unmark_running_under_lock()
{
  set_running_under_lock(Not_under_lock);
  repost_deferred_requests();
}

// c ran under a lock elsewhere: its requests wait for it. The mark may
// have gone before the flag was there for its owner to see; then they are
// this CPU's again. Out of line: the common way through the handler keeps
// its registers.
[[gnu::noinline]] static bool defer_requests_of_marked(Context *c)
{
  c->state_add(Thread_drq_ready);
  bool resched = false;
  run_requests_of_absent(c, &resched);
  return resched;
}

// Processes one context taken from the pending-request queue.
static bool handle_pending_context(Context *c, Context **mq)
{
  assert(c->check_for_current_cpu());
  c->apply_remote_state();

  Context *running = current();
  Cpu_number here = current_cpu();
  bool resched = false;
  if (c->migration())
    {
      if (c == running)
        {
          *mq = c;
          if (!c->drq_queue()->empty())
            resched |= c->handle_pending_requests();
        }
      else
        {
          resched |= c->initiate_migration();
          if (c->home_cpu() != here)
            return resched;
        }
    }
  else if (c->state() & Thread_migrate)
    {
      c->state_del(Thread_migrate);
      c->finish_migration();
    }

  if (!c->drq_queue()->empty())
    {
      if (c == running)
        resched |= c->handle_pending_requests();
      else if (!run_requests_of_absent(c, &resched))
        resched |= defer_requests_of_marked(c);
    }

  if (c->runnable())
    {
      Sched_context *crs = running->home_cpu() == running->cpu() ? running->sched() : nullptr;
      resched |= c->queue_woken(crs);
    }
  return resched;
}

// Drains the current CPU's pending-request queue.
bool Pending_queue::handle_requests(Context **mq)
{
  assert(cpu_lock.test());
  Queue &pq = pending_queue.current();
  bool resched = false;
  for (;;)
    {
      Queue_item *i;
      pq.lock();
      i = pq.first();
      if (i)
        pq.dequeue(i);
      pq.unlock();
      if (!i)
        return resched;
      resched |= handle_pending_context(Context::of_pending_rq(i), mq);
    }
}
