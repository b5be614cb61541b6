// The sender's side of IPC: the handshake with a receiver, the delivery of
// a queued sender's message, the ways a queued send ends, and the wake-up
// of the other party after a transfer.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/ready_queue.h"
#include "kern/timeout.h"
#include "kern/thread_ipc_bits.h"
#include "q7/msgtag.h"
#include "q7/vcpu.h"

Thread::Handshake Thread::send_handshake(Thread *r, Thread *s, bool zero)
{
  Sender *const ss = s;
  Mword const st = r->state();
  if (st & Thread_dead)
    {
      s->set_ipc_error(Ipc_err_not_existent);
      return Hs_failed;
    }
  if ((st & Thread_ipc_mask) == Thread_rcv_wait)
    {
      if (r->_partner == ss)
        return Hs_exact;
      Prio_list_elem const *first = r->_sender_list.first();
      if (!r->_partner && (!first || first == static_cast<Prio_list_elem *>(ss)))
        return Hs_open;
    }
  // A vCPU in no IPC takes the message in its upcall handler; a vCPU
  // that sends to itself is in its own send, and waits as anyone would.
  if (r != s && r->vcpu_takes(Q7_VCPU_F_IRQ) && r->vcpu_ipc_upcall(ss))
    return Hs_open;
  if (zero)
    {
      s->set_ipc_error(Ipc_err_send_timeout);
      return Hs_failed;
    }
  s->enqueue_in_sender_list(&r->_sender_list, s->own_sched()->prio());
  return Hs_queued;
}

namespace {

struct Remote_handshake
{
  Thread *sender;
  Thread *receiver;
  Mword tag;
  bool zero;
  bool ok;
  Thread::Handshake result;
};

}

unsigned Thread::handle_remote_ipc(Drq *, Context *, void *arg)
{
  Remote_handshake *const rq = static_cast<Remote_handshake *>(arg);
  Thread *const r = rq->receiver;
  Thread *const s = rq->sender;
  rq->result = send_handshake(r, s, rq->zero);
  if (rq->result != Hs_exact && rq->result != Hs_open)
    return 0;

  r->state_change(~Mword(Thread_ready | Thread_ipc_mask), Thread_transfer);
  if (Timeout *t = r->timeout())
    t->reset();
  // Items may need the map operation, which runs on the sender's CPU.
  if (q7_msgtag_items(rq->tag))
    return 0;
  // The receiver's live FPU registers are saved before the message's
  // state replaces its own.
  if (rq->tag & Q7_MSGTAG_TRANSFER_FPU)
    r->give_up_fpu();
  rq->ok = copy_message(s, rq->tag, r, s->_snd_rights, rq->result == Hs_open);
  rq->result = Hs_done;
  return 0;
}

Thread::Handshake Thread::remote_send_handshake(Mword tag, Thread *r, bool zero, bool *ok)
{
  // The copy on the other CPU reads the state record, not this CPU's unit.
  if (tag & Q7_MSGTAG_TRANSFER_FPU)
    give_up_fpu();
  Remote_handshake rq = { this, r, tag, zero, true, Hs_failed };
  r->send_drq(handle_remote_ipc, &rq);
  *ok = rq.ok;
  return rq.result;
}

// t gets the flag changes and Thread_ready; on its home CPU it runs now
// when the scheduler's wake-up decision says so.
void Thread::wake(Thread *t, Mword del, Mword add)
{
  if (!t->check_for_current_cpu())
    {
      t->set_remote_state(add | Thread_ready, del);
      return;
    }
  t->state_change(~del, add | Thread_ready);
  t->activate();
}

// Whether the hand-over to p, runnable on this CPU, may take the direct
// road's switch: this thread waits (the general switch would queue a
// runnable one), neither side runs under a lock (whose owner the general
// switch must see to) and both are plain threads, neither a guest nor a
// vCPU, whose registers only the general switch exchanges. Inline: the
// engine asks at every hand-over.
[[gnu::always_inline]] inline bool Thread::plain_switch_to(Thread const *p) const
{
  enum : Mword { Vcpu_bits = Thread_vcpu_enabled | Thread_ext_vcpu_enabled };
  return !runnable() && !((state() | p->state()) & Vcpu_bits)
         && !lock_count() && running_under_lock() == Not_under_lock
         && !p->lock_count() && p->running_under_lock() == Not_under_lock
         && (p->hyp_regs().hcr & hyp_regs().hcr & Hyp_regs::Hcr_tge);
}

// The partner of a transfer by this thread runs at once on this thread's
// time when this thread goes on to wait for a particular sender (a call)
// or runs on someone else's timeslice anyway; else the priorities decide.
void Thread::wake_partner(Thread *p, Mword tag, bool closed)
{
  // The running thread's own CPU field saves asking for the current CPU.
  Ready_queue &rq = Sched_context::rq.cpu(cpu());
  bool const direct = !(tag & Q7_MSGTAG_SCHEDULE) && !_sender_list.first()
                      && (closed || rq.current_sched != sched());
  if (!direct || p->home_cpu() != cpu())
    {
      wake(p, Thread_transfer, 0);
      return;
    }
  p->state_change(~Mword(Thread_transfer), Thread_ready);
  // A thread that goes on to wait is not ready: the switch then need not
  // queue it only for the scheduler to drop it again.
  if ((state() & Ipc_bits) == Thread_rcv_wait)
    state_del(Thread_ready);
  Switch_result const r = plain_switch_to(p) ? switch_plain(p) : switch_to_locked(p, Own_time);
  if (r != Switched && !rq.schedule_in_progress)
    schedule();
}

// The receiver r takes this queued sender's message.
void Thread::deliver_message(Thread *r, bool open_wait)
{
  Mword const tag = _snd_regs[0];
  // A sender of another CPU gave its unit up; the receiver's live
  // registers are saved before the message's state replaces its own.
  if ((tag & Q7_MSGTAG_TRANSFER_FPU) && !check_for_current_cpu())
    r->give_up_fpu();
  dequeue_from_sender_list();
  if (copy_message(this, tag, r, _snd_rights, open_wait))
    {
      _snd_regs[0] = tag & ~Mword(Q7_MSGTAG_ERROR);
      wake(this, Thread_send_wait | Thread_rcv_wait | Thread_rcv_in_progress | Thread_transfer,
           _rcv_regs ? Mword(Thread_rcv_wait) : 0);
    }
  else
    {
      _snd_regs[0] = tag | Q7_MSGTAG_ERROR;
      wake(this, Thread_transfer, Thread_transfer_failed);
    }
}

// The receiver this sender waits for goes away: the send fails with
// "canceled".
void Thread::receiver_gone()
{
  assert(cpu_lock.test());
  assert(wait_queue());
  if (in_sender_list())
    dequeue_from_sender_list();
  else
    clear_wait_queue();
  set_ipc_error(Ipc_err_send_canceled);
  wake(this, 0, Thread_transfer_failed);
}

// A thread that ends lets go of those who wait for it: every queued sender
// fails with "canceled", and so does the caller waiting for its reply,
// which would otherwise wait for ever (calls and fault messages usually
// have no receive timeout).
namespace {

// A server that ends and the caller it has not answered.
struct Unanswered_call
{
  Thread *caller;
  Thread *server;
};

}

void Thread::abort_ipc_partners()
{
  assert(cpu_lock.test());
  while (Prio_list_elem *e = _sender_list.first())
    static_cast<Sender *>(e)->receiver_gone();

  Unsigned8 rights;
  if (Thread *const caller = take_reply_cap(&rights))
    {
      Unanswered_call call = { caller, this };
      // The caller's state and queues change only on its own CPU.
      if (!caller->on_home_or_offline())
        caller->send_drq(cancel_call_of_caller, &call);
      else if (caller->waits_for_reply(this))
        wake(caller, 0, Thread_cancel);
    }
}

unsigned Thread::cancel_call_of_caller(Drq *, Context *, void *arg)
{
  Unanswered_call const *const call = static_cast<Unanswered_call *>(arg);
  // The request's runner queues the caller it made ready.
  if (call->caller->waits_for_reply(call->server))
    call->caller->state_add(Thread_cancel | Thread_ready);
  return 0;
}

bool Thread::waits_for_reply(Thread const *server) const
{
  return (state() & Thread_ipc_mask) == Thread_rcv_wait
         && _partner == static_cast<Sender const *>(server);
}

bool Thread::abort_send(Thread *s, Mword err, Thread *r)
{
  s->state_del(Ipc_bits);
  Sender::Dequeue_result res;
  if (r->check_for_current_cpu())
    {
      if (s->queued_in(r->sender_list()))
        {
          s->dequeue_from_sender_list();
          res = Sender::Dequeued;
        }
      else if ((r->state() & Thread_rcv_in_progress) && r->_partner == static_cast<Sender *>(s))
        {
          s->state_add(Thread_transfer);
          res = Sender::Being_received;
        }
      else
        res = Sender::Not_queued;
    }
  else
    res = Sender::dequeue_from_receiver(r, s, s);

  if (res == Sender::Dequeued)
    {
      s->set_ipc_error(err);
      return true;
    }
  if (res == Sender::Being_received)
    s->wait_transfer();
  return false;
}

// IPC through a thread capability: a send goes to target, a receive alone
// waits for target (or anyone in an open wait).
void Thread::invoke_ipc(Thread *target, Unsigned8 flags, Unsigned8 rights, Mword *frame)
{
  enum : Unsigned8 { Send = 1, Receive = 2, Open_wait = 4 };
  bool const send = flags & Send;
  bool const receive = flags & Receive;
  if (!send && !receive)
    {
      set_ipc_error(Ipc_err_not_existent);
      frame[0] = Q7_MSGTAG_ERROR;
      return;
    }
  Sender *const from = (flags & Open_wait) ? nullptr : static_cast<Sender *>(target);
  ipc_send_receive(frame[0], frame[4], send ? target : nullptr, receive, from, frame[3], frame,
                   rights);
}
