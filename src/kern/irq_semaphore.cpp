#include "kern/irq_semaphore.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/ipc_timeout.h"
#include "kern/kernel_clock.h"
#include "kern/kobject_invocation.h"
#include "kern/kobject_reply.h"
#include "kern/thread.h"
#include "kern/thread_ipc_bits.h"
#include "kern/timeout_word.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/msgtag.h"
#include "types/placement_new.h"

namespace {

using namespace Kobject_reply;

Kobject_type_desc::Base const bases[] = { { &Irq_object::type_desc, 0 } };

enum : Signed32
{
  Proto_irq = -1,
  Proto_semaphore = -20,
};

enum : Mword
{
  Op_down = 0,
  Op_trigger = 2,
  Op_unmask = 4,
  Right_down = 0x2,
  Opcode_mask = 0xffff,
  Wake_bits = Thread_rcv_wait | Thread_timeout | Thread_cancel,
};

// The partner of a waiter: no sender is this one, so nothing but the
// semaphore ends the wait.
Sender *const No_sender = reinterpret_cast<Sender *>(5);

}

Kobject_type_desc const Irq_semaphore::type_desc = { bases, 1, sizeof(Irq_semaphore) };

Irq_semaphore::Irq_semaphore(Ram_quota *quota) : Irq_object(quota)
{
  _lock.init();
  handler = hit_edge;
  __atomic_fetch_or(&flags, F_enabled, __ATOMIC_SEQ_CST);
}

void Irq_semaphore::operator delete(void *p)
{
  Irq_object::free(p, static_cast<Irq_semaphore *>(p)->_q);
}

Kobject_iface *create_semaphore(Ram_quota *quota, Task *, Mword, Mword *, Mword *, int *err, Mword *)
{
  *err = 12;
  void *const m = Irq_object::alloc(quota);
  return m ? static_cast<Kobject *>(new (m) Irq_semaphore(quota)) : nullptr;
}

void Irq_semaphore::switch_mode(bool is_edge) { handler = is_edge ? hit_edge : hit_level; }

void Irq_semaphore::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Thread *const t = Thread::current_thread();
  Kobject_invocation::Next const n = Kobject_invocation::run(
    flags, frame, utcb, [&](Mword *) { return kinvoke(t, rights, frame[0], utcb, frame[3]); });
  if (n == Kobject_invocation::Done)
    return;
  Sender *const from = n == Kobject_invocation::Receive_open ? nullptr : static_cast<Sender *>(t);
  t->ipc_send_receive(0, 0, nullptr, true, from, frame[3], frame, 0);
}

Mword Irq_semaphore::kinvoke(Thread *t, Unsigned8 rights, Mword tag, Mword const *in, Mword timeouts)
{
  Mword const op = in[0] & Opcode_mask;
  if (label(tag) == Proto_irq)
    {
      if (!words(tag) || op == Op_trigger)
        {
          TRACE_POINT(irq, tbuf_record_irq(r, this));
          trigger();
        }
      else if (op != Op_unmask)
        return error(No_opcode);
      else if (count() <= 0)
        {
          Cpu_lock_guard g;
          _irq_lock.lock();
          unmask_pin();
          _irq_lock.unlock();
        }
      return No_reply_flag;
    }
  if (label(tag) != Proto_semaphore)
    return error(No_protocol);
  if (!words(tag))
    return error(Invalid);
  if (op != Op_down)
    return error(No_opcode);
  if (!(rights & Right_down))
    return error(No_right);
  return down(t, timeouts);
}

Thread *Irq_semaphore::take_event(Signed32 *old)
{
  _lock.lock();
  *old = _count;
  Thread *w = Thread::of_sender(static_cast<Sender *>(_waiters.first()));
  if (_waiters.first())
    w->dequeue_from_sender_list();
  else
    {
      w = nullptr;
      if (_count != Max_count)
        ++_count;
    }
  _lock.unlock();
  return w;
}

// The wait is over once the waiter is off the list: a timeout that fires
// before it runs must not mark it, or its wake-up would look at the
// semaphore again, which may be gone after a destroy's grace period.
void Irq_semaphore::wake(Thread *w)
{
  w->state_change(~Mword(Thread_rcv_wait), Thread_ready);
  w->activate();
}

void Irq_semaphore::hit_edge(Irq_base *irq, void *upstream)
{
  assert(cpu_lock.test());
  Irq_semaphore *const s = static_cast<Irq_semaphore *>(irq);
  Signed32 old;
  Thread *const w = s->take_event(&old);
  // Counts nobody takes yet: the pin rests until a Down brings the count
  // down to the last one.
  if (old > 0 && s->is_unmasked())
    s->mask_and_ack_pin(upstream);
  else
    s->ack_pin(upstream);
  if (w)
    wake(w);
}

void Irq_semaphore::hit_level(Irq_base *irq, void *upstream)
{
  assert(cpu_lock.test());
  Irq_semaphore *const s = static_cast<Irq_semaphore *>(irq);
  s->mask_and_ack_pin(upstream);
  Signed32 old;
  if (Thread *const w = s->take_event(&old))
    wake(w);
}

Mword Irq_semaphore::down(Thread *t, Mword timeouts)
{
  Cpu_lock_guard g;
  t->set_ipc_error(0);
  _lock.lock();
  if (_count)
    {
      Signed32 const now = --_count;
      _lock.unlock();
      if (now == 1 && handler == hit_edge)
        unmask_pin();
      return 0;
    }
  if (!existence_lock.valid())
    {
      // Deletion has begun: no count will ever come.
      _lock.unlock();
      t->set_ipc_error(Ipc_err_not_existent);
      return Q7_MSGTAG_ERROR;
    }
  t->set_rcv_partner(No_sender);
  t->state_change(~Mword(Thread_ready), Thread_rcv_wait);
  t->enqueue_in_sender_list(&_waiters, t->sched()->prio());
  _lock.unlock();

  Ipc_timeout to(t);
  Timeout_half const h = Timeout_half::decode(Unsigned16(timeouts), kernel_clock_us(),
                                              static_cast<Unsigned32 const *>(t->utcb_kernel()));
  if (h.kind == Timeout_half::Zero)
    t->state_add(Thread_timeout | Thread_ready);
  else if (h.kind == Timeout_half::Finite)
    to.arm(h.expiry);
  while (!(t->state() & Thread_ready))
    t->schedule();
  to.disarm();

  Mword const st = t->state();
  t->state_del(Wake_bits);
  t->set_rcv_partner(nullptr);
  // Only a waiter still on the list may look at the semaphore again: one
  // that an event or the destroy took off has its answer, and after a
  // destroy the object goes one grace period later, which may have passed
  // before this thread ran. While it is on the list, and interrupts are
  // off here, the object stays.
  if ((st & (Thread_timeout | Thread_cancel)) && t->queued_in(&_waiters))
    {
      // An event that took the thread off the list meanwhile counts.
      _lock.lock();
      if (t->queued_in(&_waiters))
        {
          t->dequeue_from_sender_list();
          t->set_ipc_error(st & Thread_cancel ? Ipc_err_rcv_canceled : Ipc_err_rcv_timeout);
        }
      _lock.unlock();
    }
  return (t->ipc_error() & 0xff) ? Mword(Q7_MSGTAG_ERROR) : 0;
}

void Irq_semaphore::destroy(Reap_list *reap)
{
  Irq_object::destroy(reap);
  Cpu_lock_guard g;
  _lock.lock();
  while (Sender *const s = static_cast<Sender *>(_waiters.first()))
    {
      Thread *const w = Thread::of_sender(s);
      // The answer first: a waiter that finds itself off the list has it.
      w->set_ipc_error(Ipc_err_not_existent);
      w->dequeue_from_sender_list();
      _lock.unlock();
      wake(w);
      _lock.lock();
    }
  _lock.unlock();
}
