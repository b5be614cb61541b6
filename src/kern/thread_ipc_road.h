#pragma once
// The conditions and the send of the IPC's direct road, shared by the road
// itself (thread_ipc_direct.cpp) and the fast path of system call 0
// (thread_ipc_fast.cpp), which both inline them.

#include "kern/thread.h"

#include "kern/ready_queue.h"
#include "kern/thread_ipc_bits.h"
#include "kern/timeout.h"
#include "q7/msgtag.h"

namespace Ipc_road {

enum : Mword
{
  // Items need the map operation and the FPU state its transfer: the
  // road's send leaves both to the message transfer.
  Transfer_tag_bits = (Mword(Q7_MSGTAG_ITEMS_MASK) << Q7_MSGTAG_ITEMS_SHIFT) | Q7_MSGTAG_TRANSFER_FPU,
  // The schedule bit asks for the scheduler's choice instead of a hand-over.
  Direct_refused_tag_bits = Q7_MSGTAG_SCHEDULE,
  // The fast path copies words only.
  Fast_refused_tag_bits = Transfer_tag_bits | Direct_refused_tag_bits,
  Rcv_timeout_half = 0xffff,
  // No vCPU on either side: upcalls and a guest's own registers are the
  // engine's and the general switch's.
  Vcpu_bits = Thread_vcpu_enabled | Thread_ext_vcpu_enabled,
  // A partner ready for the message: waiting to receive and nothing else
  // of IPC, alive.
  Partner_bits = Ipc_bits | Mword(Thread_dead) | Vcpu_bits,
  // This thread: no vCPU, no requests pending that would keep it runnable.
  Own_refused_bits = Vcpu_bits | Mword(Thread_drq_ready),
};

}

// Inline: both roads ask on every message they take.
[[gnu::always_inline]] inline bool
Thread::direct_ipc_applies(Thread const *p, Mword tag, Mword timeouts, bool closed) const
{
  // The receive waits without a timeout to arm; no sender waits for this
  // thread's receive, which would take it instead of blocking; and this
  // thread, once waiting, is not runnable (no requests pending), so the
  // switch need not queue it.
  if ((tag & Ipc_road::Direct_refused_tag_bits) || (timeouts & Ipc_road::Rcv_timeout_half) || _sender_list.first()
      || (state() & Ipc_road::Own_refused_bits))
    return false;
  // The partner lives here and waits for exactly this thread, or for
  // anyone with no other sender ahead of this one.
  // (This thread waits for nothing yet: p is another.)
  if (p->home_cpu() != cpu() || (p->state() & Ipc_road::Partner_bits) != Thread_rcv_wait
      || (p->_partner != this && (p->_partner || p->_sender_list.first())))
    return false;
  // The switch: neither side runs under a lock or is a guest.
  if (p->lock_count() || p->running_under_lock() != Not_under_lock || lock_count()
      || running_under_lock() != Not_under_lock
      || !(p->hyp_regs().hcr & hyp_regs().hcr & Hyp_regs::Hcr_tge))
    return false;
  // The engine hands over directly to a partner when this thread then
  // waits for that partner, or runs on someone else's time anyway; else
  // the priorities decide, which is the scheduler's business.
  return closed || Sched_context::rq.running_cpu(cpu()).current_sched != sched();
}

// Inline: both roads send so on every message they take.
template <bool Closed, bool Checked>
[[gnu::always_inline]] inline void
Thread::road_send(Thread *p, Mword *rr, Mword tag, Mword label, Mword *frame, Unsigned8 rights,
                  Mword mark)
{
  bool const closed = Closed;
  // The send: the partner takes the words, the result tag, the label, and
  // from an open wait the reply capability to a caller. The label and
  // rights go straight into the partner's registers: this thread is
  // queued as a sender nowhere, where they would be read.
  if (Checked && !Closed)
    consume_reply_cap_of(p);
  _rcv_regs = reinterpret_cast<Mword *>(Mword(frame) | mark);
  _partner = closed ? static_cast<Sender *>(p) : nullptr;
  if (unsigned const n = q7_msgtag_words(tag))
    {
      Mword const *const smr = utcb_words();
      Mword *const rmr = p->utcb_words();
      for (unsigned i = 0; i < n; ++i)
        rmr[i] = smr[i];
    }
  rr[4] = label;
  rr[0] = tag & ~Mword(Q7_MSGTAG_ERROR);
  // Atomic: a caller's timeout on another CPU may clear the word at the
  // same time with its compare-and-swap. Relaxed: such a caller reads
  // nothing through the word, and the partner, the one reader that does,
  // runs here after this store. A call to a partner that waits for this
  // thread answers the partner's own call, whose reply capability this
  // thread may hold; a partner in an open wait has none of this thread's:
  // every call's end takes the callee's capability to it.
  if (closed)
    {
      if (!p->_partner)
        __atomic_store_n(&p->_reply_cap, reinterpret_cast<Mword>(this) | (rights & Reply_cap_rights),
                         __ATOMIC_RELAXED);
      else
        consume_reply_cap_of(p);
    }
  if (Checked)
    if (Timeout *t = p->timeout())
      t->reset();

  // The hand-over: the partner runs on this thread's time, this thread
  // waits for its reply or for anyone.
  p->state_change_then(~Mword(Thread_ipc_mask), Thread_ready, this, ~Mword(Thread_ready), Thread_rcv_wait);
}
