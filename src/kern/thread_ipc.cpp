// The IPC operation of a thread: an optional send phase, then an optional
// receive phase, with their timeouts, and the finish every path ends in.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/ipc_timeout.h"
#include "kern/kernel_clock.h"
#include "kern/ready_queue.h"
#include "kern/timeout_word.h"
#include "kern/thread_ipc_bits.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"

namespace {

Unsigned16 send_half(Mword timeouts) { return Unsigned16(timeouts >> 16); }
Unsigned16 rcv_half(Mword timeouts) { return Unsigned16(timeouts); }

// Most phases wait without a timeout: those need no clock.
Timeout_half decode(Unsigned16 half, void const *utcb)
{
  if (half == Q7_TIMEOUT_HALF_NEVER)
    return { Timeout_half::Infinite, 0 };
  return Timeout_half::decode(half, kernel_clock_us(), static_cast<Unsigned32 const *>(utcb));
}

}

void Thread::ipc_engine(Mword tag, Mword label, Thread *partner, bool have_receive,
                        Sender *rcv_partner, Mword timeouts, Mword *frame, Unsigned8 rights)
{
  assert(cpu_lock.test());
  assert(this == current());
  assert(!(state() & Thread_ipc_mask));

  _rcv_regs = have_receive ? frame : nullptr;
  _partner = rcv_partner;
  Ipc_timeout timeout(this);
  bool const closed = have_receive && rcv_partner;
  bool const call = partner && rcv_partner == static_cast<Sender *>(partner);

  bool receive = have_receive;
  Thread *held = nullptr;
  if (partner)
    {
      _snd_label = label;
      _snd_rights = rights;
      receive = send_phase(tag, partner, closed, timeouts, frame, &timeout, &held);
    }
  else
    {
      assert(have_receive);
      state_add(Thread_rcv_wait);
    }

  // A partner that took a queued send itself runs on: only one the send
  // phase holds is woken by the receive phase.
  if (receive)
    receive_phase(held, tag, closed, timeouts, &timeout);
  finish_ipc(partner, call, frame, &timeout);
}

// The send phase; true when the receive phase follows (Thread_rcv_wait set).
bool Thread::send_phase(Mword tag, Thread *partner, bool closed, Mword timeouts, Mword *frame,
                        Ipc_timeout *to, Thread **held)
{
  consume_reply_cap_of(partner);
  assert(!in_sender_list());

  // Only the canonical zero is refused before queueing; other zero forms
  // queue for a moment and come out again with the same result.
  bool const zero = send_half(timeouts) == Q7_TIMEOUT_HALF_ZERO;
  bool const remote = !partner->check_for_current_cpu();
  bool ok = true;
  Handshake hs;
  if (remote)
    {
      _snd_regs = frame;
      state_add(Thread_send_wait);
      hs = remote_send_handshake(tag, partner, zero, &ok);
    }
  else
    hs = send_handshake(partner, this, zero);
  switch (hs)
    {
    case Hs_queued:
      // A remote receiver may have taken the message already.
      if (!remote)
        state_add(Thread_send_wait);
      return wait_as_sender(partner, timeouts, frame, to);
    case Hs_failed:
      state_del(Thread_ipc_mask);
      frame[0] = Q7_MSGTAG_ERROR;
      return false;
    case Hs_exact:
    case Hs_open:
    case Hs_done:
      break;
    }

  if (!remote)
    {
      partner->state_change(~Mword(Thread_ready | Thread_ipc_mask), Thread_transfer);
      if (Timeout *t = partner->timeout())
        t->reset();
    }
  if (hs != Hs_done)
    ok = copy_message(this, tag, partner, _snd_rights, hs == Hs_open);
  state_del(Thread_ipc_mask);
  if (ok && _rcv_regs)
    {
      // The partner is woken by the receive phase, after it has looked at
      // its own sender list and armed its timeout.
      state_add(Thread_rcv_wait);
      *held = partner;
      return true;
    }
  if (!ok)
    frame[0] = Q7_MSGTAG_ERROR;
  wake_partner(partner, tag, closed);
  return false;
}

// Waits in partner's sender list until the partner takes the message, the
// send timeout expires, the send is cancelled or the partner goes away.
bool Thread::wait_as_sender(Thread *partner, Mword timeouts, Mword *frame, Ipc_timeout *to)
{
  _snd_regs = frame;
  Timeout_half const h = decode(send_half(timeouts), utcb_kernel());
  bool ok = true;
  if (h.kind == Timeout_half::Zero)
    {
      // A receiver of another CPU may have taken the message meanwhile, or
      // gone away and failed the send (receiver_gone wrote the error):
      // neither is a success to undo, and the second no success at all.
      apply_remote_state();
      if (!(state() & Thread_transfer_failed) && (state() & Thread_send_wait))
        ok = !abort_send(this, Ipc_err_send_timeout, partner);
      if (state() & Thread_transfer_failed)
        {
          state_del(Ipc_bits);
          ok = false;
        }
    }
  else
    {
      if (h.kind == Timeout_half::Finite)
        to->arm(h.expiry);
      while ((state() & Send_wait_bits) == Thread_send_wait)
        {
          state_del(Thread_ready);
          schedule();
        }
      to->disarm();

      Mword const st = state();
      if (st & Thread_send_wait)
        {
          if (st & Thread_transfer_failed)
            {
              state_del(Ipc_bits);
              ok = false;
            }
          else if (st & Thread_cancel)
            ok = !abort_send(this, Ipc_err_send_canceled, partner);
          else if (st & Thread_timeout)
            ok = !abort_send(this, Ipc_err_send_timeout, partner);
        }
    }

  if (!ok)
    {
      frame[0] = Q7_MSGTAG_ERROR;
      return false;
    }
  return state() & Thread_rcv_wait;
}

// Waits while another party copies into or out of this thread.
void Thread::wait_transfer()
{
  while (state() & Thread_transfer)
    {
      state_del(Thread_ready);
      schedule();
    }
}

// The sender a receive takes now: the first of the list in an open wait,
// the awaited partner in a closed wait if it is queued here.
Sender *Thread::first_sender()
{
  if (_partner)
    return _partner->queued_in(&_sender_list) ? _partner : nullptr;
  return static_cast<Sender *>(_sender_list.first());
}

// The receive phase, entered with Thread_rcv_wait. send_partner is the
// receiver of this operation's send phase, still held in Thread_transfer
// until it is woken here.
void Thread::receive_phase(Thread *send_partner, Mword tag, bool closed, Mword timeouts,
                           Ipc_timeout *to)
{
  assert(!in_sender_list());
  assert(!(state() & Thread_send_wait));
  bool const open = !_partner;
  bool timeout_decoded = false;

  for (;;)
    {
      // A sender that found this thread waiting has delivered already.
      if ((state() & Thread_ipc_mask) != Thread_rcv_wait)
        return;

      if (Sender *s = first_sender())
        {
          // Waking the send partner may switch to it; the sender found is
          // looked for again afterwards, it may have left meanwhile.
          if (send_partner)
            {
              wake(send_partner, Thread_transfer, 0);
              send_partner = nullptr;
              continue;
            }
          if (open)
            _partner = s;
          state_change(~Mword(Thread_send_wait | Thread_rcv_wait | Thread_timeout),
                       Thread_rcv_in_progress);
          s->deliver_message(this, open);
          state_del(Thread_ipc_mask);
          return;
        }

      if (!timeout_decoded)
        {
          timeout_decoded = true;
          Timeout_half const h = decode(rcv_half(timeouts), utcb_kernel());
          if (h.kind == Timeout_half::Zero)
            {
              state_add(Thread_timeout | Thread_ready);
              if (send_partner)
                wake(send_partner, Thread_transfer, 0);
              return;
            }
          if (h.kind == Timeout_half::Finite)
            to->arm(h.expiry);
        }

      if (send_partner)
        {
          Thread *p = send_partner;
          send_partner = nullptr;
          wake_partner(p, tag, closed);
          continue;
        }

      if ((state() & Ipc_bits) == Thread_rcv_wait)
        {
          state_del(Thread_ready);
          // A sleep gives up the rest of its turn at its priority.
          if (_partner == static_cast<Sender *>(this))
            set_sched(sched());
        }
      schedule();
      assert(state() & Thread_ready);
      return;
    }
}

// Every path of the operation ends here: the timeout goes, a callee loses
// the right to reply once its caller stopped waiting, and a receive that
// did not complete reports why.
void Thread::finish_ipc(Thread *send_partner, bool call, Mword *frame, Ipc_timeout *to)
{
  to->disarm();
  if (call)
    send_partner->consume_reply_cap_of(this);

  if (!(state() & Ipc_bits))
    return;
  wait_transfer();
  if (state() & Thread_ipc_mask)
    {
      frame[0] |= Q7_MSGTAG_ERROR;
      set_ipc_error(state() & Thread_cancel ? Ipc_err_rcv_canceled : Ipc_err_rcv_timeout);
    }
  assert(check_for_current_cpu());
  state_del(Ipc_bits);
}
