// A thread of the suite's own whose exception handler is the suite's
// thread: the handler's replies can set any register, but the thread
// resumes in user mode, at a pc that is only an address of its own task,
// with the kernel's interrupts still coming, and the reply's items map
// only what the handler has.

#include "rows.h"

#include "q7/timeout.h"

extern "C" char exc_thread[], exc_thread_report[], exc_thread_spin[], calling_thread[];

namespace Isolation {

namespace {

enum : Mword
{
  Exc_thread = 0x21,
  Exc_words = 22,
  Exc_pfa = 0,
  Exc_err = 1,
  Exc_r1 = 3,
  Exc_pc = 18,
  Exc_psr = 19,
  Ec_shift = 26,
  Mode_mask = 0x1f,
  Mode_usr = 0x10,
  Masks_aif = 0x1c0,
  Ctl_exc_handler = 0x1000000,
  Op_ex_regs = 1,
  Op_run_thread = 1,
  Cpu_0 = 1,
  Low_prio = 5,
  Stack_words = 256,
  Kernel_pc = 0xf0001000,
  Changed_r1 = 0x1234,
  Wait_any = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
  Sleep = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV,
  Reply = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND,
  Page_order = 12,
};

Mword stack[Stack_words] __attribute__((aligned(8)));
// The exception in hand: the thread waits for its reply.
Mword exc[Exc_words];
// The outcome of the thread's start, 3 when bound and placed; 0 before it.
Mword started;

// Waits for the thread's next exception.
void take()
{
  invoke(Wait_any, 0);
  for (unsigned i = 0; i < Exc_words; ++i)
    exc[i] = utcb()[i];
}

// Answers the exception in hand with its first n words, and items.
void reply(unsigned n, Mword const *items = nullptr, unsigned items_n = 0)
{
  invoke(Reply, message(0, exc, n, items, items_n));
}

// Back to the thread's first undefined instruction, in user mode.
void restart()
{
  exc[Exc_pc] = Mword(exc_thread);
  exc[Exc_psr] = (exc[Exc_psr] & ~Mword(Mode_mask | Masks_aif)) | Mode_usr;
  reply(Exc_words);
  take();
}

// The thread at a lower priority than the suite, its exceptions to the
// suite's thread; the first one is taken.
Mword start()
{
  Mword tag = make_thread(Exc_thread, utcb_address() + Utcb_second);
  Mword const control[6] = { Ctl_exc_handler, 0, Own_thread << Q7_CAP_SEL_INDEX_SHIFT, 0, 0, 0 };
  tag |= call(Exc_thread, message(Proto_thread, control, 6)).tag;
  Mword const regs[3] = { Op_ex_regs, Mword(exc_thread), Mword(stack + Stack_words) };
  call(Exc_thread, message(Proto_thread, regs, 3));
  Mword const run[5] = { Op_run_thread, 0, Cpu_0, Low_prio, 0 };
  Mword const item[2] = { Q7_ITEM_MAP, cap_fpage(Exc_thread) };
  tag |= call(Scheduler, message(Proto_scheduler, run, 5, item, 1)).tag;
  take();
  return tag;
}

// A reply that sets the mode: the mode the thread then finds itself in.
void resume_in_mode(Line &l, Mword mode)
{
  if (!started)
    started = start();
  exc[Exc_pc] = Mword(exc_thread_report);
  exc[Exc_psr] = (exc[Exc_psr] & ~Mword(Mode_mask)) | mode;
  reply(Exc_words);
  take();
  l.text("mode=").hex(exc[Exc_r1] & Mode_mask).text(" psr mode=").hex(exc[Exc_psr] & Mode_mask);
  restart();
}

void mode_hyp(Line &l)
{
  resume_in_mode(l, 0x1a);
  l.text(" started=").hex(started);
}
void mode_monitor(Line &l) { resume_in_mode(l, 0x16); }
void mode_svc(Line &l) { resume_in_mode(l, 0x13); }
void mode_system(Line &l) { resume_in_mode(l, 0x1f); }
void mode_irq(Line &l) { resume_in_mode(l, 0x12); }
void mode_invalid(Line &l) { resume_in_mode(l, 0x05); }

// A reply one word short changes nothing: the thread faults again where
// it was, with its own r1.
void short_reply(Line &l)
{
  Mword const pc = exc[Exc_pc], r1 = exc[Exc_r1];
  exc[Exc_pc] = Mword(exc_thread_report);
  exc[Exc_r1] = Changed_r1;
  reply(Exc_words - 1);
  take();
  l.text("pc kept=").dec(exc[Exc_pc] == pc).text(" r1 kept=").dec(exc[Exc_r1] == r1);
}

// A reply that sends the thread to addr: it fetches from its own space
// there, where nothing is, and its pager's refusal comes back as an
// exception at addr.
void resume_at(Line &l, Mword addr)
{
  exc[Exc_pc] = addr;
  reply(Exc_words);
  take();
  l.text("pfa=").hex(exc[Exc_pfa]).text(" class=").hex(exc[Exc_err] >> Ec_shift)
   .text(" mode=").hex(exc[Exc_psr] & Mode_mask);
  restart();
}

void pc_in_the_kernel(Line &l) { resume_at(l, Kernel_pc); }
void pc_in_the_host_page(Line &l) { resume_at(l, host_info()[Info_secret]); }

// The reply's map item names the host's page, which the suite lacks:
// nothing is mapped there for the thread, whose task is the suite's.
void reply_item_of_host_page(Line &l)
{
  Mword const item[2] = { Q7_ITEM_MAP, q7_mem_fpage(host_info()[Info_secret], Page_order, Q7_FPAGE_RWX) };
  reply(Exc_words, item, 1);
  l.text("read=").hex(probe_read(host_info()[Info_secret]));
  take();
}

// The thread spins with asynchronous aborts, IRQ and FIQ masked: the
// suite's thread, above it, still wakes at its timeout from the tick.
void masked_interrupts(Line &l)
{
  exc[Exc_pc] = Mword(exc_thread_spin);
  exc[Exc_psr] |= Masks_aif;
  reply(Exc_words);
  Ipc const woke = invoke(Sleep, 0, 0, q7_timeout(0, q7_timeout_rel_us(10000)));
  outcome(l, woke).text(" drop=").hex(unmap_own(cap_fpage(Exc_thread)));
}

// The suite's thread takes a call of a thread of its own, which is then
// deleted: the reply capability goes with it, a reply finds no one, and a
// new thread in its place gets nothing.
void reply_to_a_deleted_caller(Line &l)
{
  enum : Mword { Caller = 0x2e, Successor = 0x2f, Caller_utcb = 7 * Utcb_second };
  make_thread(Caller, utcb_address() + Caller_utcb);
  Mword const regs[3] = { Op_ex_regs, Mword(calling_thread), Mword(stack + Stack_words) };
  call(Caller, message(Proto_thread, regs, 3));
  Mword const run[5] = { Op_run_thread, 0, Cpu_0, Low_prio, 0 };
  Mword const item[2] = { Q7_ITEM_MAP, cap_fpage(Caller) };
  call(Scheduler, message(Proto_scheduler, run, 5, item, 1));
  Ipc const got = invoke(Wait_any, 0);
  unmap_own(cap_fpage(Caller));
  // Its end, and the grace period after which its block is free again.
  invoke(Sleep, 0, 0, q7_timeout(0, q7_timeout_rel_us(20000)));
  make_thread(Successor, utcb_address() + Caller_utcb);
  Mword *const successor_mr = reinterpret_cast<Mword *>(utcb_address() + Caller_utcb);
  successor_mr[0] = 0;
  utcb()[0] = Changed_r1;
  Ipc const replied = invoke(Reply, q7_msgtag(0, 1, 0, 0));
  l.text("call tag=").hex(got.tag).text(" reply ");
  outcome(l, replied).text(" successor got=").hex(successor_mr[0]);
  unmap_own(cap_fpage(Successor));
}

Row const rows[] = {
  { "exception reply mode hyp", mode_hyp },
  { "exception reply mode monitor", mode_monitor },
  { "exception reply mode svc", mode_svc },
  { "exception reply mode system", mode_system },
  { "exception reply mode irq", mode_irq },
  { "exception reply mode invalid", mode_invalid },
  { "exception reply of 21 words", short_reply },
  { "exception reply pc in the kernel", pc_in_the_kernel },
  { "exception reply pc in the host page", pc_in_the_host_page },
  { "exception reply item of the host page", reply_item_of_host_page },
  { "exception reply masks interrupts", masked_interrupts },
  { "reply to a deleted caller", reply_to_a_deleted_caller },
};

}

Rows exception_rows() { return { rows, sizeof(rows) / sizeof(rows[0]) }; }

}
