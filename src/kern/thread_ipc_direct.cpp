// The short road of the commonest IPC: a send to a partner that already
// waits to receive from this thread or from anyone, followed by this
// thread's own receive, with the CPU handed straight to the partner. A
// client's call to a waiting server and the server's reply-and-wait back
// are this case, and so are a fault's message to its pager or handler and
// the answer that resumes it. The road does what the engine does for it,
// without the engine's general steps: no handshake to queue in, no timeout
// to arm, no scheduler's choice to make. Everything else goes through the
// engine.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/ipc_timeout.h"
#include "kern/thread_ipc_road.h"
#include "kern/arm/context_switch_direct.h"
#include "q7/msgtag.h"

// A partner that waits so takes its way at once, unless a request waits
// for it on its arrival: its own rest of the road would find no IPC bit
// and, after a call, consume this thread's reply capability to it, which
// the send did already. Inline: both of the road's sends end here, the
// transfer's, which has spent its registers, with the switch inline too.
template <bool Inline_switch>
[[gnu::always_inline]] inline void Thread::road_hand_over(Thread *p, Mword tag, bool closed, Mword timeouts,
                                                           Mword *frame)
{
  Address exit_frame = 0;
  if (p->waits_on_road() && !p->has_pending_requests() && !(p->state() & Ipc_bits))
    {
      p->leave_road();
      exit_frame = reinterpret_cast<Address>(p->trap_state());
    }
  Switch_result const r = Inline_switch ? switch_direct_inline(p, exit_frame, state(), p->state(), cpu())
                                        : switch_direct(p, exit_frame);
  road_resumed(r, p, tag, closed, timeouts, frame);
}

bool Thread::ipc_direct(Mword tag, Mword label, Thread *p, bool closed, Mword timeouts,
                        Mword *frame, Unsigned8 rights)
{
  assert(this == current());
  assert(!(state() & Thread_ipc_mask));
  if (!direct_ipc_applies(p, tag, timeouts, closed))
    return false;

  // This thread waits for nothing but its way back to user mode when the
  // result is in its entry frame and the call has no sequel: the system
  // call returns straight to user mode from here then.
  bool const road_exit = frame == entry_frame()->r && !_syscall_reported_after;
  // A message to or from an exception IPC is the trap state's, not the
  // UTCB's; items and FPU state are the message transfer's as well.
  if ((tag & Ipc_road::Transfer_tag_bits) || p->_utcb_handler || _utcb_handler)
    {
      ipc_direct_transfer(tag, label, p, closed, timeouts, frame, rights, road_exit);
      return true;
    }
  Mword const mark = road_exit ? Road_exit_mark : Road_kernel_mark;
  if (closed)
    road_send<true, true>(p, p->rcv_regs(), tag, label, frame, rights, mark);
  else
    road_send<false, true>(p, p->rcv_regs(), tag, label, frame, rights, mark);
  road_hand_over<false>(p, tag, closed, timeouts, frame);
  return true;
}

// What may have changed while a map ran with interrupts open, or while
// objects were destroyed after it: a sender queued for this thread, a
// cancel, a request or a move on either side, the partner's end, a lock,
// or whose time runs here. Inline: every map item opens interrupts.
[[gnu::always_inline]] inline bool Thread::transfer_hand_over_applies(Thread const *p, bool closed) const
{
  if ((state() & (Mword(Ipc_bits) | Ipc_road::Own_refused_bits)) || _sender_list.first()
      || (p->state() & Ipc_road::Partner_bits) != Thread_transfer || p->home_cpu() != cpu())
    return false;
  if (lock_count() || running_under_lock() != Not_under_lock
      || !(p->hyp_regs().hcr & hyp_regs().hcr & Hyp_regs::Hcr_tge))
    return false;
  return closed || Sched_context::rq.running_cpu(cpu()).current_sched != sched();
}

// The road's send through the message transfer: the partner is held in
// Thread_transfer while the copy runs, as the engine's send holds it,
// since a map opens interrupts. Once the message is in, the road hands
// over when its conditions still hold; otherwise the engine's receive
// goes on from there as after its own send.
// Out of line: the plain road keeps its registers for its own send.
[[gnu::noinline]] void Thread::ipc_direct_transfer(Mword tag, Mword label, Thread *p, bool closed,
                                                   Mword timeouts, Mword *frame, Unsigned8 rights,
                                                   bool road_exit)
{
  consume_reply_cap_of(p);
  _snd_label = label;
  _snd_rights = rights;
  _rcv_regs = frame;
  _partner = closed ? static_cast<Sender *>(p) : nullptr;
  bool const open = !p->_partner;
  p->state_change(~Mword(Thread_ready | Thread_ipc_mask), Thread_transfer);
  if (Timeout *t = p->timeout())
    t->reset();

  // This thread's own timeout is armed only on the engine's ways below:
  // the hand-over takes no receive with one.
  _transfer_let_others_run = false;
  if (!copy_message(this, tag, p, rights, open))
    {
      frame[0] = Q7_MSGTAG_ERROR;
      wake_partner(p, tag, closed);
      Ipc_timeout timeout(this);
      finish_ipc(p, closed, frame, &timeout);
      return;
    }
  // Only a transfer that let others run can have changed the conditions.
  if (_transfer_let_others_run && !transfer_hand_over_applies(p, closed))
    {
      state_add(Thread_rcv_wait);
      Ipc_timeout timeout(this);
      receive_phase(p, tag, closed, timeouts, &timeout);
      finish_ipc(p, closed, frame, &timeout);
      return;
    }
  _rcv_regs = reinterpret_cast<Mword *>(Mword(frame) | (road_exit ? Road_exit_mark : Road_kernel_mark));
  p->state_change_then(~Mword(Thread_transfer), Thread_ready, this, ~Mword(Thread_ready), Thread_rcv_wait);
  road_hand_over<true>(p, tag, closed, timeouts, frame);
}

void Thread::road_resumed(Switch_result r, Thread *p, Mword tag, bool closed, Mword timeouts,
                          Mword *frame)
{
  leave_road();
  if (r != Switched && !Sched_context::rq.cpu(cpu()).schedule_in_progress)
    schedule();

  // Woken by the awaited message, this thread is done; woken for any other
  // reason, it goes on in the engine's receive as the engine's own
  // hand-over would have.
  if (state() & Ipc_bits)
    {
      Ipc_timeout timeout(this);
      receive_phase(nullptr, tag, closed, timeouts, &timeout);
      finish_ipc(p, closed, frame, &timeout);
    }
  else if (closed)
    p->consume_reply_cap_of(this);
}
