// Page faults and exceptions of user threads as messages: a call to the
// thread's pager or exception handler on the thread's behalf, made through
// the ordinary invocation path with a frame on the kernel stack, so the
// thread's user registers are not touched by the exchange.

#include "kern/thread.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/dump_exception.h"
#include "kern/kobject_iface.h"
#include "kern/mem_space.h"
#include "kern/page_fault_msg.h"
#include "kern/page_fault_word.h"
#include "kern/panic.h"
#include "kern/thread_ipc_bits.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/ipc_error.h"
#include "q7/msgtag.h"
#include "q7/vcpu.h"

namespace {

enum : Mword
{
  Max_cap_index = 0x40000,     // a pager or handler field at or above names nothing
  Call_selector_flags = 3,     // send and closed receive
  Pf_label = Mword(-2),        // the label it is sent with: the page-fault protocol's
  Exc_tag = 0xfffb1016,        // label -5, the FPU flag, 22 words
  Rcv_br0 = 0x1000000,         // FPU state accepted, every list at BR1
  Rcv_br1 = 8,                 // a map buffer
  Rcv_br2 = 0xfc0,             // its window: the whole space

  Pf_translation = 1,
  Pf_write = 2,
  Pf_ifetch = 4,
  Hsr_fsc_level_mask = 0x3c,   // fault status without the level
  Hsr_fsc_translation = 0x04,
  Hsr_wnr = 1u << 6,
  Hsr_data_abort = 1u << 28,   // clear in the class of an instruction abort
  Hsr_from_hyp = 1u << 26,     // the fault was taken in the kernel

  Utcb_br0 = 0x100 / sizeof(Mword),
  Reply_label_dealien = 1,
};

enum Frame_word : unsigned { F_tag = 0, F_selector = 2, F_timeouts = 3, F_label = 4, F_words = 5 };
static_assert(unsigned(F_words) == unsigned(Page_fault_msg::Frame_words) && F_tag == 0 && F_selector == 2
              && F_timeouts == 3 && F_label == 4 && unsigned(Utcb_br0) == unsigned(Page_fault_msg::Utcb_br0));

// The receive buffers a fault message offers for its answer.
constexpr Mword Fault_buffers[Page_fault_msg::Buffer_words] = { Rcv_br0, Rcv_br1, Rcv_br2 };

// An exception message's receive buffers and the words they replace while
// it runs.
class Saved_buffers final
{
public:
  explicit Saved_buffers(Mword *utcb) : _br(utcb + Utcb_br0)
  {
    for (unsigned i = 0; i < Page_fault_msg::Buffer_words; ++i)
      {
        _saved[i] = _br[i];
        _br[i] = Fault_buffers[i];
      }
  }
  ~Saved_buffers()
  {
    for (unsigned i = 0; i < Page_fault_msg::Buffer_words; ++i)
      _br[i] = _saved[i];
  }
  Saved_buffers(Saved_buffers const &) = delete;
  Saved_buffers &operator=(Saved_buffers const &) = delete;

private:
  Mword *_br;
  Mword _saved[Page_fault_msg::Buffer_words];
};

// A vCPU's message and interrupt upcalls would take the place of the
// answer while a fault's message is out: they wait until it is back,
// unless the thread stopped being a vCPU meanwhile.
class Upcalls_held final
{
public:
  explicit Upcalls_held(Thread *t) : _t(t), _held(t->vcpu_takes(Q7_VCPU_F_IRQ))
  {
    if (_held)
      t->vcpu_state()->state &= ~Q7_VCPU_F_IRQ;
  }
  ~Upcalls_held()
  {
    if (_held && (_t->state() & Thread_vcpu_enabled))
      _t->vcpu_state()->state |= Q7_VCPU_F_IRQ;
  }
  Upcalls_held(Upcalls_held const &) = delete;
  Upcalls_held &operator=(Upcalls_held const &) = delete;

private:
  Thread *_t;
  bool _held;
};

int reply_label(Mword tag) { return q7_msgtag_label(q7_msgtag_t(tag)); }

}

Mword page_fault_word(Address pfa, Mword hsr)
{
  Mword w = pfa & ~Mword(7);
  if ((hsr & Hsr_fsc_level_mask) == Hsr_fsc_translation)
    w |= Pf_translation;
  if (hsr & Hsr_wnr)
    w |= Pf_write;
  if (!(hsr & Hsr_data_abort))
    w |= Pf_ifetch;
  return w;
}

int Thread::handle_page_fault_pager(Address pfa, Mword hsr, Task *task)
{
  Mword const pager = _pager;
  Unsigned8 rights = 0;
  Kobject_iface *const p = pager < Max_cap_index ? task->obj_space()->lookup(pager, &rights) : nullptr;
  if (!p)
    {
      TRACE_POINT(ipfh, r->set_word(36, pfa); r->set_word(40, pager); r->set_word(44, hsr));
      printf(KERNEL_WARNING_PREFIX
             "CPU%u: Pager of %lx is invalid (pfa=%08lx, errorcode=%08lx) to %lx (pc=%lx)\n",
             unsigned(current_cpu()), (unsigned long)debug_id,
             (unsigned long)pfa, (unsigned long)hsr, (unsigned long)pager,
             (unsigned long)trap_state()->pc);
      kill();
      return 1;
    }

  Upcalls_held upcalls(this);
  Mword *const mr = utcb_words();
  Page_fault_msg msg(Page_fault_msg::Tag, (pager << 12) | Call_selector_flags, Pf_label);
  Mword *const frame = msg.frame;
  msg.take(mr, Fault_buffers, page_fault_word(pfa, hsr), trap_state()->pc);
  if (!page_fault_ipc_fast(p, rights, &msg))
    p->invoke(Call_selector_flags, rights, frame, mr);
  msg.give_back(mr);

  if (!(frame[F_tag] & Q7_MSGTAG_ERROR))
    return reply_label(frame[F_tag]) >= 0;
  Mword const err = ipc_error() & Q7_IPC_ERROR_MASK;
  if ((err & Ipc_err_receive_phase) || err != Ipc_err_not_existent)
    return 1;
  // The pager is gone: a fault of user code becomes an exception, unless
  // the thread is being killed anyway.
  if (hsr & Hsr_from_hyp)
    return 1;
  return (state() & Thread_cancel) ? 1 : 0;
}

int Thread::send_exception_ipc(Kobject_iface *h, Trap_state *ts, Unsigned8 rights)
{
  Upcalls_held upcalls(this);
  void *const old_handler = _utcb_handler;
  _utcb_handler = ts;
  Mword frame[F_words] = { Exc_tag, 0, (_exc_handler << 12) | Call_selector_flags, 0, 0 };
  {
    Saved_buffers buffers(utcb_words());
    if (!exception_ipc_fast(h, rights, frame))
      h->invoke(Call_selector_flags, rights, frame, utcb_words());
  }
  assert(check_for_current_cpu());
  state_del(Thread_exc_in_progress);

  bool const failed = frame[F_tag] & Q7_MSGTAG_ERROR;
  if (!failed && reply_label(frame[F_tag]) == Reply_label_dealien)
    state_add(Thread_dealien);
  _utcb_handler = old_handler;

  // A handler that does not exist (or is the thread itself, which would
  // wait for itself for ever) cannot answer: the thread is not retried.
  if (failed && (ipc_error() & Q7_IPC_ERROR_MASK) == Ipc_err_not_existent)
    return 0;
  return 1;
}

int Thread::send_exception(Thread *t, Trap_state *ts)
{
  assert(cpu_lock.test());
  // A vCPU sees its exceptions in its upcall handler; one whose return is
  // redirected already has an upcall on its way.
  if (t->vcpu_takes(Q7_VCPU_F_EXCEPTIONS))
    {
      if (!t->exit_redirected())
        {
          TRACE_POINT(vcpu, tbuf_record_vcpu(r, Vcpu_exception, t->vcpu_state()->state, ts->pc, ts->usp,
                                             Address(t->task()), ts->error_code));
          t->vcpu_upcall_from_trap(ts);
        }
      return 1;
    }
  Unsigned8 rights = 0;
  Kobject_iface *const h
    = t->_exc_handler < Max_cap_index ? t->task()->obj_space()->lookup(t->_exc_handler, &rights)
                                      : nullptr;
  // A thread that is its own handler would wait for itself for ever. A
  // thread has one interface part, which every capability to it names: no
  // cast through the type tables is needed to know it.
  if (!h || h == static_cast<Kobject_iface *>(t))
    {
      TRACE_POINT(ieh, r->set_word(36, t->_exc_handler));
      if (t->vm_space()->is_varda0())
        {
          dump_exception(ts);
          panic("Varda0 raised an exception");
        }
      // Without a handler nobody can answer: the thread ends rather than
      // call itself and wait for ever.
      return 0;
    }
  t->state_change(~Mword(Thread_cancel), Thread_exc_in_progress);
  TRACE_POINT(exc, r->ip = ts->pc; r->set_word(36, ts->error_code));
  return t->send_exception_ipc(h, ts, rights);
}
