// Message transfer between two threads held in the kernel: untyped words,
// map items, the exception state of a faulting thread and the handler's
// reply to it, and the result tag, label and reply capability.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/copy_words.h"
#include "kern/cpu_lock.h"
#include "kern/fpage.h"
#include "kern/kobject_iface.h"
#include "kern/map_fpage.h"
#include "kern/msg_items.h"
#include "kern/reap_list.h"
#include "kern/switch_lock.h"
#include "kern/task.h"
#include "kern/thread_ipc_bits.h"
#include "kern/arm/fpu.h"
#include "kern/arm/fpu_regs.h"
#include "kern/arm/sysreg.h"
#include "q7/msgtag.h"

using namespace Msg_items;

namespace {

enum : unsigned
{
  Exc_words = 22,          // a reply this long replaces the registers
  Exc_mr_pc = 18,
  Exc_mr_psr = 19,
  Exc_mr_tls_ro = 20,
  Exc_mr_error = 1,
  Exc_mr_fpexc = 21,       // an FPU trap's, after the counted words FPINST and FPINST2
  Exc_mr_fpinst = 22,
  Exc_mr_fpinst2 = 23,
  Exc_trap_words = 18,     // pfa to km_lr, copied as they are
  Exc_mr_reply_word = 25,  // goes to the UTCB word at 0x1fc
  Utcb_reply_word = 0x1fc / sizeof(Mword),
};

enum : Mword
{
  Rights_send_cap = 2,     // rights bit 1: capabilities keep their write right
  Fpage_cap_write = 2,
};

Mword *trap_words(void *handler) { return static_cast<Mword *>(handler); }

// An error code of class 7 (an access the FPU trap caught) for
// coprocessor 10.
bool is_fpu_trap(Mword error)
{
  enum : Mword { Ec_shift = 26, Ec_fpu_access = 7, Cp_mask = 0xf, Cp_vfp = 10 };
  return (error >> Ec_shift) == Ec_fpu_access && (error & Cp_mask) == Cp_vfp;
}

// Objects whose last capability went during the mapping are destroyed with
// interrupts enabled, as they may wait for a grace period; true when there
// were any.
bool process_reap(Reap_list *reap)
{
  if (reap->empty())
    return false;
  cpu_lock.clear();
  reap->process();
  cpu_lock.lock();
  return true;
}

}

// The items of the message after w untyped words: mapped into the
// receiver's task through its receive buffers, or delivered as local ids.
// A message of One item, a pager's answer, has a copy of its own, in which
// the loop and the buffer lists fold away.
template <bool One>
[[gnu::always_inline]] inline bool Thread::copy_items(Thread *s, Mword tag, Thread *r, Unsigned8 rights)
{
  unsigned const w = q7_msgtag_words(tag);
  unsigned const n = One ? 1 : q7_msgtag_items(tag);
  Mword const *const smr = s->utcb_words();
  Mword *const rmr = r->utcb_words();
  typename Item_buffers<One>::Type bufs(rmr);
  Reap_list reap;
  bool ok = true;

  for (unsigned i = 0; i < n && ok; ++i)
    {
      if (!item_fits(w, i))
        {
          ok = false;
          break;
        }
      unsigned const at = w + 2 * i;
      Mword const ctl = smr[at];
      Mword fp = smr[at + 1];
      if (!ctl)
        {
          rmr[at] = 0;
          continue;
        }
      Kind k;
      if (!(ctl & Item_map) || !kind_of_fpage(fp, &k))
        {
          ok = false;
          break;
        }
      Rcv_cursor &b = bufs.of(k);
      if (!b.valid())
        {
          ok = false;
          break;
        }
      if (k == Cap && !(rights & Rights_send_cap))
        fp &= ~Fpage_cap_write;
      rmr[at] = delivered_item(ctl, fp);

      if (k == Cap && (b.control() & Buf_local_id)
          && transfer_local_id(fp, &rmr[at], s, r))
        {
          if (!One && !(ctl & Item_compound))
            b.advance();
          continue;
        }
      Task *const target = b.has_task() ? buffer_task(r, b.task_selector()) : r->task();
      Mword res;
      if (!target || !map_into(s, r, fp, target, b.window(), ctl, &reap, &res))
        {
          ok = false;
          break;
        }
      if (res & Map_nothing)
        rmr[at] |= Item_nothing_mapped;
      if (Mword const err = res & 0xff)
        {
          s->set_ipc_error(err);
          r->set_ipc_error(err | Ipc_err_receive_phase);
          process_reap(&reap);
          return false;
        }
      // A single item leaves no buffer for a later one to find.
      if (!One && !(ctl & Item_compound))
        b.advance();
    }

  if (!ok)
    {
      s->set_ipc_error(Ipc_err_send_overflow);
      r->set_ipc_error(Ipc_err_rcv_overflow);
    }
  if (process_reap(&reap))
    s->_transfer_let_others_run = true;
  return ok;
}

bool Thread::copy_message_items(Thread *s, Mword tag, Thread *r, Unsigned8 rights)
{
  if (q7_msgtag_items(tag) == 1)
    return copy_items<true>(s, tag, r, rights);
  return copy_items<false>(s, tag, r, rights);
}

// The task a receive buffer names by selector in r's object space; null
// when the selector names none, or a task without the right to map into.
Task *Thread::buffer_task(Thread *r, Mword sel)
{
  enum : Mword { Self_bit = 0x800, Max_selector = 0x3fffffff, Right_map = 1 };
  if ((sel & Self_bit) || sel > Max_selector)
    return nullptr;
  Unsigned8 rights = 0;
  Task *const t = kobject_cast<Task>(r->task()->obj_space()->lookup(sel >> 12, &rights));
  return (t && (rights & Right_map)) ? t : nullptr;
}

// Maps item flexpage fp of s into window of target, holding the target and
// its existence lock; false when the target is being deleted. The task
// receiver r is bound to is held by r for the whole transfer: r lets go of
// it only when it is reaped, after the end of its kill, which r runs
// itself on its way out of the kernel; and r leaves its IPC only once the
// transfer no longer holds it, or it runs the transfer itself. Any other
// target, a vCPU's user task too, is held here. Inline: the one map item
// of a pager's answer passes here.
[[gnu::always_inline]] inline bool Thread::map_into(Thread *s, Thread *r, Mword fp, Task *target,
                                                     Mword window, Mword ctl, Reap_list *reap, Mword *res)
{
  // The lock may wait for its holder, the map runs with interrupts open.
  s->_transfer_let_others_run = true;
  if (target == r->own_task())
    return map_held(s, fp, target, window, ctl, reap, res);
  Task_ref ref(target);
  return map_held(s, fp, target, window, ctl, reap, res);
}

// The map of map_into with target held.
[[gnu::always_inline]] inline bool Thread::map_held(Thread *s, Mword fp, Task *target, Mword window,
                                                     Mword ctl, Reap_list *reap, Mword *res)
{
  // The transfer runs with interrupts disabled, the map with them on.
  Switch_lock &existence = target->existence_lock;
  Switch_lock::Status const lock = existence.lock_cpu_locked();
  if (lock == Switch_lock::Invalid)
    return false;
  cpu_lock.clear();
  *res = map_fpage(s->task(), q7_fpage(fp), target, q7_fpage(window), Map_control(ctl), reap);
  cpu_lock.lock();
  if (lock == Switch_lock::Locked)
    existence.unlock_cpu_locked();
  return true;
}

bool Thread::transfer_local_id(Mword fp, Mword *item, Thread *s, Thread *r)
{
  if (s->task() == r->task())
    {
      item[0] |= Item_own_selector;
      item[1] = fp;
      return true;
    }
  Unsigned8 cap_rights;
  Kobject_iface *o = s->task()->obj_space()->lookup(q7_fpage(fp).base(), &cap_rights);
  if (!o || !o->is_local_to(r->task()))
    return false;
  item[0] |= Item_local_id;
  item[1] = (fp & cap_rights & Reply_cap_rights) | o->local_id();
  return true;
}

// The exception state of s, read from its trap state, goes to r.
void Thread::copy_exception_state(Thread *s, Thread *r, Unsigned8 rights)
{
  Mword const *ts = trap_words(s->_utcb_handler);
  Mword *mr = r->utcb_words();
  mr[Exc_mr_tls_ro] = s->_tls_ro;
  // Both start a block aligned to 8: a UTCB, and a trap state at the top
  // of a thread's block.
  copy_word_pairs<Exc_trap_words>(mr, ts);
  bool const redirected = s->_redirected_user_pc != User_pc_not_redirected;
  mr[Exc_mr_pc] = redirected ? s->_redirected_user_pc : ts[Exc_mr_pc];
  mr[Exc_mr_psr] = redirected ? s->_redirected_user_psr : ts[Exc_mr_psr];
  if ((mr[Br0_word] & Br0_accept_fpu) && (rights & Rights_send_cap))
    {
      if (is_fpu_trap(ts[Exc_mr_error]))
        copy_fpu_exception(s, mr);
      transfer_fpu(s, r);
    }
}

// FPEXC of an FPU trap, and FPINST and FPINST2 where FPEXC says they hold
// the instruction: live when s owns this CPU's unit, else from its saved
// state, 0 when it has none.
void Thread::copy_fpu_exception(Thread *s, Mword *mr)
{
  Fpu_state live = {};
  Fpu_state const *st = s->fpu_state();
  if ((s->state() & Thread_fpu_owner) && Fpu::current().owner == s)
    {
      Fpu::read_exception_state(&live);
      st = &live;
    }
  if (!st)
    {
      mr[Exc_mr_fpexc] = 0;
      return;
    }
  mr[Exc_mr_fpexc] = st->fpexc;
  if (!(st->fpexc & Fpu_regs::Fpexc_ex))
    return;
  mr[Exc_mr_fpinst] = st->fpinst;
  if (st->fpexc & Fpu_regs::Fpexc_fp2v)
    mr[Exc_mr_fpinst2] = st->fpinst2;
}

// The handler's reply of s to r in its exception IPC: a full one replaces
// r's registers; a shorter one leaves them.
bool Thread::copy_exception_reply(Thread *s, Mword tag, Thread *r, Unsigned8 rights)
{
  if (q7_msgtag_words(tag) < Exc_words)
    return true;
  Mword const *mr = s->utcb_words();
  Mword *ts = trap_words(r->_utcb_handler);
  copy_word_pairs<Exc_trap_words>(ts, mr);
  Mword const psr = sanitised_psr(mr[Exc_mr_psr], r->hyp_regs().hcr & Hyp_regs::Hcr_tge);
  if (r->_redirected_user_pc == User_pc_not_redirected)
    {
      ts[Exc_mr_pc] = mr[Exc_mr_pc];
      ts[Exc_mr_psr] = psr;
    }
  else
    {
      r->_redirected_user_pc = mr[Exc_mr_pc];
      r->_redirected_user_psr = psr;
    }
  if (rights & Rights_send_cap)
    {
      if (tag & Q7_MSGTAG_TRANSFER_FPU)
        transfer_fpu(s, r);
      if (tag & Q7_MSGTAG_ERROR)
        r->utcb_words()[Utcb_reply_word] = mr[Exc_mr_reply_word];
    }
  r->_tls_ro = mr[Exc_mr_tls_ro];
  if (r == current())
    Sysreg::write_tpidruro(r->_tls_ro);
  if (q7_msgtag_items(tag))
    return copy_message_items(s, tag, r, rights);
  return true;
}

bool Thread::copy_message(Thread *s, Mword tag, Thread *r, Unsigned8 rights, bool open_wait)
{
  assert_text(!s->_utcb_handler || !r->_utcb_handler,
              "!this->_utcb_handler || !receiver->_utcb_handler");
  assert(cpu_lock.test());

  bool ok = true;
  if (r->_utcb_handler)
    ok = copy_exception_reply(s, tag, r, rights);
  else if (s->_utcb_handler)
    copy_exception_state(s, r, rights);
  else
    {
      Mword const *smr = s->utcb_words();
      Mword *rmr = r->utcb_words();
      for (unsigned i = 0, n = q7_msgtag_words(tag); i < n; ++i)
        rmr[i] = smr[i];
      if (q7_msgtag_items(tag))
        ok = copy_message_items(s, tag, r, rights);
      if (ok && (tag & Q7_MSGTAG_TRANSFER_FPU) && (rmr[Br0_word] & Br0_accept_fpu)
          && (rights & Rights_send_cap))
        transfer_fpu(s, r);
    }

  Mword *const rr = r->rcv_regs();
  rr[4] = s->_snd_label;
  if (!ok)
    {
      rr[0] = tag | Q7_MSGTAG_ERROR;
      return false;
    }
  rr[0] = tag & ~Mword(Q7_MSGTAG_ERROR);
  if (open_wait && s->_partner == static_cast<Sender *>(r))
    __atomic_store_n(&r->_reply_cap, reinterpret_cast<Mword>(s) | (rights & Reply_cap_rights),
                     __ATOMIC_SEQ_CST);
  return true;
}
