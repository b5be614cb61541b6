// The fast path of system call 0: the direct road's commonest two cases,
// a client's call through a gate and the server's reply and open wait,
// between threads that both wait on the road, from the entry frame's
// registers to the partner's user mode. Nothing of the general dispatch
// runs: the selector, the capability, the gate and the road's conditions
// are looked at once, and any case that does not fit goes to the general
// entry before anything has changed.

#include "kern/thread.h"

#include "kern/ipc_gate.h"
#include "kern/msg_items.h"
#include "kern/obj_space.h"
#include "kern/page_fault_msg.h"
#include "kern/syscall_entry.h"
#include "kern/thread_ipc_road.h"
#include "kern/arm/context_switch_direct.h"
#include "kern/arm/per_cpu_here.h"
#include "kern/arm/trap_state_exit.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/cap_sel.h"

#if defined(Q7_TEST_BUILD) || defined(Q7_HOST_TEST)
#include "kern/test_ipc.h"
#endif

namespace {

enum : Mword
{
  // The selector's bits that tell a call through a slot (send and receive
  // from the same partner) and a reply followed by an open wait.
  Fast_call_bits = Q7_CAP_SEL_SEND | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT | Q7_CAP_SEL_REPLY
                   | Q7_CAP_SEL_SELF,
  Fast_call = Q7_CAP_OP_CALL,
  Fast_reply_bits = Q7_CAP_SEL_SEND | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT | Q7_CAP_SEL_REPLY,
  Fast_reply = Fast_reply_bits,
  // This thread: its handler sees its system calls, or it is a vCPU, or
  // requests pending keep it runnable. A cancelled one gets here only
  // once the cancel is cleared, and a vCPU in its user mode is a vCPU.
  Fast_refused_own_bits = Mword(Thread_alien) | Ipc_road::Own_refused_bits,
  Fast_partner_bits = Ipc_road::Partner_bits | Mword(Thread_migrate) | Thread_resched,
  // A pager's answer with a negative label makes the fault an exception.
  Answer_refuses_fault = Mword(1) << 31,
  // What makes a fault's answer other than a plain retry, for the fault's
  // way back to judge: that, or an IPC error.
  Answer_not_a_retry = Answer_refuses_fault | Q7_MSGTAG_ERROR,
};

// The trap entry leaves the exclusive monitor as the user left it: every
// way back to user mode but the hand-over's, which stores exclusively on
// its way, clears it first.
inline void clear_exclusive()
{
#ifdef __arm__
  asm volatile("clrex" ::: "memory");
#endif
}

// Whether this thread's own state stands in the fast path's way. Three
// immediates: each test made conditional on the one before costs less than
// the mask built in a register.
[[gnu::always_inline]] inline bool own_state_refused(Mword state)
{
#ifdef __arm__
  static_assert(Fast_refused_own_bits == (Mword(Thread_drq_ready) | Thread_alien | Ipc_road::Vcpu_bits));
  bool refused;
  asm("tst %1, %2\n\t"
      "itt eq\n\t"
      "tsteq %1, %3\n\t"
      "tsteq %1, %4"
      : "=@ccne"(refused)
      : "r"(state), "I"(Thread_drq_ready), "I"(Thread_alien), "I"(Ipc_road::Vcpu_bits));
  return refused;
#else
  return state & Fast_refused_own_bits;
#endif
}

// Whether a message of tag from words smr needs of the transfer no more
// than a zero control word in the receiver per item: its items, if any,
// are all void and fit, and no FPU state goes with it. A pager that has
// mapped already answers a fault so. Inline: a map item, the commonest
// refusal, costs its first control word's test.
[[gnu::always_inline]] inline bool only_void_items(Mword tag, Mword const *smr)
{
  if (tag & Q7_MSGTAG_TRANSFER_FPU)
    return false;
  unsigned const w = q7_msgtag_words(tag);
  unsigned const n = q7_msgtag_items(tag);
  // The first control word lies in the UTCB's words even where the item
  // does not fit.
  if (!n)
    return true;
  if (smr[w])
    return false;
  // Every item fits when the last does.
  if (!Msg_items::item_fits(w, n - 1))
    return false;
  for (unsigned i = 1; i < n; ++i)
    if (smr[w + 2 * i])
      return false;
  return true;
}

// The transfer's answer to each void item of a message of tag: a zero
// control word in the receiver's words rmr.
void clear_void_items(Mword tag, Mword *rmr)
{
  unsigned const w = q7_msgtag_words(tag);
  for (unsigned i = 0, n = q7_msgtag_items(tag); i < n; ++i)
    rmr[w + 2 * i] = 0;
}

// The general entry of system call 0 for what the fast path leaves.
inline void general_entry(Thread *t)
{
  clear_exclusive();
  sys_invoke(t);
}

}

// The direct road's conditions for a thread in a system call from user
// mode, to a partner waiting on the road, where some of them hold anyway.
// Neither side holds a lock or runs in an exception IPC: this one left
// user mode for the call, and the partner was so when it started to wait
// there, and has not run since; the road clears its mark first thing when
// it runs again. Nor is this one a guest, whose supervisor calls go to its
// own kernel. Inline: the fast path is the only caller.
[[gnu::always_inline]] inline bool
Thread::fast_ipc_applies(Thread *p, Mword p_state, Mword *p_rcv, Mword tag, Mword timeouts,
                         bool closed, Cpu_number cpu, Mword marks) const
{
  // The receive timeout is the low half of timeouts: shifted out of it, it
  // joins the tag's bits in one test.
  static_assert(Ipc_road::Rcv_timeout_half == 0xffff && sizeof(Mword) == 4);
  if (((tag & Ipc_road::Fast_refused_tag_bits) | (timeouts << 16)) || _sender_list.first())
    return false;
  // The partner waits to receive, with no move or reschedule pending
  // that would want it on its arrival, for this thread or for anyone with
  // no other sender ahead. A call mostly finds it waiting for anyone, a
  // reply waiting for this thread: each asks first what it mostly finds.
  if (!(Mword(p_rcv) & marks) || p->home_cpu() != cpu
      || (p_state & Fast_partner_bits) != Thread_rcv_wait)
    return false;
  Sender const *const awaited = p->_partner;
  if (closed ? (awaited ? awaited != this : p->_sender_list.first() != nullptr)
             : (awaited != this && (awaited || p->_sender_list.first())))
    return false;
  // No request waits for it either. Nor is it a guest: the road's mark
  // says so, as a thread turned guest loses it.
  if (!p->drq_queue()->empty())
    return false;
  return closed || per_cpu_here(Sched_context::rq, cpu).current_sched != sched();
}

// The rest of the road for a thread that the fast path left waiting and
// that runs again after switch result r, woken for another reason than
// the awaited message: everything it needs is in its entry frame and, in
// a call, in its partner, which a closed wait keeps. The message tag only
// matters to a receive that still holds a send partner, which this one
// does not. Out of line: the fast path then keeps almost nothing across
// the switch.
void Thread::fast_ipc_resumed(Switch_result r, bool closed)
{
  Mword *const frame = entry_frame()->r;
  Thread *const p = closed ? of_sender(_partner) : nullptr;
  road_resumed(r, p, frame[Entry_frame::Tag_reg], closed, frame[Entry_frame::Timeout_reg], frame);
}

// The hand-over to p, found for a call through a gate (Closed) or for a
// reply and open wait, with the message's label and rights, when the road
// applies to a partner it sends to user mode; else what the refusal
// finds. Inline: the two entries below are its callers.
template <bool Closed>
[[gnu::always_inline]] inline void Thread::ipc_fast_to(Thread *p, Ipc_gate const *g, Mword label,
                                                        Unsigned8 rights, Mword own_state)
{
  Mword *const frame = entry_frame()->r;
  Mword const tag = frame[Entry_frame::Tag_reg];
  Mword const p_state = p->state();
  // Read once: the partner's mark goes with its registers, and the partner
  // takes the CPU on.
  Mword *const p_rcv = p->_rcv_regs;
  Cpu_number const cpu = this->cpu();
  if (!fast_ipc_applies(p, p_state, p_rcv, tag, frame[Entry_frame::Timeout_reg], Closed, cpu, Road_exit_mark))
    {
      // The road may take it all the same from here: a message for the
      // transfer, or one to a partner with its rest in the kernel.
      if ((tag & Ipc_road::Transfer_tag_bits) || (Mword(p_rcv) & Road_kernel_mark))
        return fast_refused<Closed>(p, g, rights);
      return general_entry(this);
    }
#ifdef Q7_TEST_BUILD
  ++test_fast_ipc_hand_overs;
#endif
  // The reply capability goes with its use, here with a plain store, and
  // the send then need not look for it. Only this CPU changes it now:
  // this thread does, and its caller, which lives here. A partner waiting
  // on the road has no timeout to reset: the road takes no receive with
  // one.
  if (!Closed)
    __atomic_store_n(&_reply_cap, 0, __ATOMIC_RELAXED);

  Mword *const rr = without_road_marks(p_rcv);
  road_send<Closed, false>(p, rr, tag, label, frame, rights, Road_exit_mark);
  // The partner leaves the road: it goes to user mode at once.
  p->_rcv_regs = rr;
  // The call is the road's now: a call it leaves to the general entry is
  // recorded there.
  if (Closed)
    TRACE_POINT(gate, tbuf_record_gate(r, g, p, label));
  // The lazy FPU's flags are as they were read: the state changes since
  // were of IPC and readiness.
  fast_ipc_resumed(
    switch_direct_inline(p, reinterpret_cast<Address>(p->trap_state()), own_state, p_state, cpu), Closed);
}

// Out of line: the hand-over's way for what the road takes all the same
// from here, the message transfer's, with a partner that waits on the
// road with either mark. The conditions but the tag's are the hand-over's.
template <bool Closed>
void Thread::fast_refused(Thread *p, Ipc_gate const *g, Unsigned8 rights)
{
  bool const closed = Closed;
  Mword *const frame = entry_frame()->r;
  Mword const label = Closed ? g->id() | (rights & Ipc_gate::Label_mask) : frame[Entry_frame::Label_reg];
  Mword const tag = frame[Entry_frame::Tag_reg];
  Mword const timeouts = frame[Entry_frame::Timeout_reg];
  if (!fast_ipc_applies(p, p->state(), p->_rcv_regs, tag & ~Mword(Ipc_road::Transfer_tag_bits), timeouts,
                        closed, cpu(), Road_marks))
    return general_entry(this);
  // The call is the road's now, as on the fast path.
  if (closed)
    TRACE_POINT(gate, tbuf_record_gate(r, g, p, label));
  clear_exclusive();
  // As ipc_fast_to's: only this CPU changes the capability now, and the
  // transfer's send then need not swap it.
  if (!Closed)
    __atomic_store_n(&_reply_cap, 0, __ATOMIC_RELAXED);
  // The words and void items alone are the road's own send, also to a
  // partner whose rest is in the kernel, unless that rest is an
  // exception's, whose message is the trap state.
  if (only_void_items(tag, utcb_words()) && !p->_utcb_handler && !_utcb_handler)
    return fast_road_send<Closed>(p, label, rights);
  ipc_direct_transfer(tag, label, p, closed, timeouts, frame, rights, true);
}

// The hand-over of the fast path's refusals that need no transfer, as
// ipc_fast_to hands over, to a partner waiting on the road with either
// mark: one whose rest is in the kernel resumes there.
template <bool Closed>
[[gnu::noinline]] void Thread::fast_road_send(Thread *p, Mword label, Unsigned8 rights)
{
#if defined(Q7_TEST_BUILD) || defined(Q7_HOST_TEST)
  ++test_fast_road_sends;
#endif
  Mword *const frame = entry_frame()->r;
  Mword const tag = frame[Entry_frame::Tag_reg];
  Mword const own_state = state();
  Mword const p_state = p->state();
  Mword *const p_rcv = p->_rcv_regs;
  Cpu_number const cpu = this->cpu();
  Mword *const rr = without_road_marks(p_rcv);
  road_send<Closed, false>(p, rr, tag, label, frame, rights, Road_exit_mark);
  clear_void_items(tag, p->utcb_words());
  p->_rcv_regs = rr;
  Address exit_frame = 0;
  if (Mword(p_rcv) & Road_exit_mark)
    exit_frame = reinterpret_cast<Address>(p->trap_state());
  else if (!Closed && p->_page_fault_msg && !(tag & Answer_refuses_fault))
    {
      // The answer to the fast path's page-fault call that lets the access
      // run again: the fault's way back would only give the message's UTCB
      // words back and return to user mode, as the road's conditions leave
      // nothing pending and a thread on the road is no vCPU, whose upcalls
      // the fault would hold. So this does, and the thread leaves its
      // kernel stack as it is.
      p->_page_fault_msg->give_back(p->utcb_words());
      p->_page_fault_msg = nullptr;
      exit_frame = reinterpret_cast<Address>(p->trap_state());
    }
  fast_ipc_resumed(switch_direct_inline(p, exit_frame, own_state, p_state, cpu), Closed);
}

// A call of object o, found with rights in this thread's own object space:
// the hand-over when o is a gate with a thread, else the object's own
// invocation, without a second lookup. Inline, as the reply's below: the
// entry's registers go straight on, and the registers the hand-over keeps
// are saved only on the ways that need them.
[[gnu::always_inline]] inline void Thread::ipc_fast_call(Kobject_iface *o, Unsigned8 rights, Mword own_state)
{
  Ipc_gate *const g = Ipc_gate_obj::ipc_through(o, entry_frame()->r[Entry_frame::Tag_reg]);
  Thread *const p = g ? g->thread_dependent() : nullptr;
  if (!p)
    {
      clear_exclusive();
      return sys_invoke_object(this, o, rights);
    }
  ipc_fast_to<true>(p, g, g->id() | (rights & Ipc_gate::Label_mask), rights, own_state);
}

// A reply and open wait to the caller that reply capability rc names.
[[gnu::always_inline]] inline void Thread::ipc_fast_reply(Mword rc, Mword own_state)
{
  ipc_fast_to<false>(reinterpret_cast<Thread *>(rc & ~Mword(Reply_cap_rights)), nullptr,
                     entry_frame()->r[Entry_frame::Label_reg], Unsigned8(rc & Reply_cap_rights), own_state);
}

// Inline: the entry below is the only caller. Every test that can fail
// before the object is known sends the call to the general entry; the
// selector's goes first, as it turns away most other invocations.
[[gnu::always_inline]] inline void Thread::ipc_fast()
{
  Mword *const frame = entry_frame()->r;
  Mword const sel = frame[Entry_frame::Selector_reg];
  if ((sel & Fast_call_bits) == Fast_call)
    {
      Mword const own_state = state();
      if (own_state_refused(own_state))
        return general_entry(this);
      // No vCPU: the thread runs in its own task, which it always has. A
      // selector beyond the last slot is an index the table has not.
      Task &task = static_cast<Task &>(*reinterpret_cast<Mem_space *>(_space & ~Mword(Space_flag)));
      Unsigned8 rights;
      if (Kobject_iface *const o = task.obj_space()->lookup(sel >> Q7_CAP_SEL_INDEX_SHIFT, &rights))
        return ipc_fast_call(o, rights, own_state);
    }
  else if ((sel & Fast_reply_bits) == Fast_reply)
    {
      Mword const own_state = state();
      if (!own_state_refused(own_state))
        {
          Mword const rc = reply_cap();
          if (rc >= 4)
            return ipc_fast_reply(rc, own_state);
        }
    }
  general_entry(this);
}

// Mostly the awaited answer woke this thread, on a switch back that left
// nothing pending: the road's rest is then only the end of the reply
// capability the call gave, without the general rest's call. True then.
[[gnu::always_inline]] inline bool Thread::call_resumed(Switch_result r, Thread *p, Mword tag, Mword timeouts,
                                                        Mword *frame)
{
  if (r != Switched || (state() & Ipc_bits)) [[unlikely]]
    {
      road_resumed(r, p, tag, true, timeouts, frame);
      return false;
    }
  leave_road();
  p->consume_reply_cap_of(this);
  return true;
}

// A fault's call of its pager or handler o, held with rights, from a frame
// of the fault's own holding tag and timeouts: the hand-over when o is a
// gate whose thread waits on the road, as for a call from user mode,
// through the message transfer for an exception's state; false, with
// nothing changed, when the general invocation must carry it. The thread
// came from user mode for the fault, so it holds no lock, and its cancel
// is cleared; but unlike a system call a guest's fault comes here, and the
// direct switch keeps HCR. Inline: the two entries below are its callers.
template <bool Page_fault>
[[gnu::always_inline]] inline bool Thread::fault_ipc_fast(Kobject_iface *o, Unsigned8 rights, Mword *frame,
                                                           Mword tag, Mword timeouts)
{
  Ipc_gate *const g = Ipc_gate_obj::ipc_through(o, tag);
  Thread *const p = g ? g->thread_dependent() : nullptr;
  if (!p)
    return false;
  Mword const own_state = state();
  Mword const p_state = p->state();
  Mword *const p_rcv = p->_rcv_regs;
  Cpu_number const cpu = this->cpu();
  if (own_state_refused(own_state) || !(hyp_regs().hcr & Hyp_regs::Hcr_tge)
      || !fast_ipc_applies(p, p_state, p_rcv, tag & ~Mword(Ipc_road::Transfer_tag_bits), timeouts, true,
                           cpu, Road_marks))
    return false;
#if defined(Q7_TEST_BUILD) || defined(Q7_HOST_TEST)
  ++test_fast_fault_hand_overs;
#endif
  Mword const label = g->id() | (rights & Ipc_gate::Label_mask);
  // Recorded as the gate's own invocation records the call it makes.
  TRACE_POINT(gate, tbuf_record_gate(r, g, p, label));
  if (!Page_fault)
    {
      ipc_direct_transfer(tag, label, p, true, timeouts, frame, rights, false);
      return true;
    }
  Mword *const rr = without_road_marks(p_rcv);
  road_send<true, false>(p, rr, tag, label, frame, rights, Road_kernel_mark);
  p->_rcv_regs = rr;
  _page_fault_msg = Page_fault_msg::of(frame);
  // A pager mostly waits in user mode: the switch sends it there at once.
  Switch_result const r
    = (Mword(p_rcv) & Road_exit_mark)
        ? switch_direct_inline(p, reinterpret_cast<Address>(p->trap_state()), own_state, p_state, cpu)
        : switch_direct(p, 0);
  // Back here the way back gives the words back.
  _page_fault_msg = nullptr;
  // The answer that woke this thread with nothing pending, and that lets
  // the access run again, leaves the fault's way back only the words to
  // give back and the trap exit: this does both. An answer through the
  // transfer comes here, one with a map item mostly.
  if (call_resumed(r, p, tag, timeouts, frame) && !(frame[Entry_frame::Tag_reg] & Answer_not_a_retry))
    {
      Page_fault_msg::of(frame)->give_back(utcb_words());
      trap_state_exit(trap_state());
    }
  return true;
}

// An exception's message is the trap state: the road leaves it to the
// transfer.
bool Thread::exception_ipc_fast(Kobject_iface *h, Unsigned8 rights, Mword *frame)
{
  return fault_ipc_fast<false>(h, rights, frame, frame[Entry_frame::Tag_reg], frame[Entry_frame::Timeout_reg]);
}

// A page fault's message is its words alone, and no exception's message
// is out while the thread faults in user mode: the road's own send takes
// it.
bool Thread::page_fault_ipc_fast(Kobject_iface *pager, Unsigned8 rights, Page_fault_msg *m)
{
  return fault_ipc_fast<true>(pager, rights, m->frame, Page_fault_msg::Tag, 0);
}

void sys_invoke_fast(Thread *t)
{
  t->ipc_fast();
}
