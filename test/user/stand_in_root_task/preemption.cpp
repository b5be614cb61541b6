#include "preemption.h"

#include "invoke.h"
#include "object_batch.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"

namespace Stand_in {

namespace {

enum : Mword
{
  Own_task = 1,
  Factory = 2,
  Pager = 4,
  Scheduler = 7,
  Fast_thread = 0x60,          // started above the main thread's priority
  Slow_thread = 0x61,          // started below it
  Second_utcb = 0xffff0200,    // the UTCB page's second UTCB
  Third_utcb = 0xffff0400,
  Ctl_pager = 0x10000,
  Ctl_bind = 0x200000,
  Op_run_thread = 1,
  Op_ex_regs = 1,
  Cpu_0 = 1,
  Br0 = 0x100 / sizeof(Mword),
  Buf_one_word = 0xa,
  Stack_words = 256,
  Sleep = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV,
};

enum : int
{
  Proto_thread = -12,
  Proto_scheduler = -14,
  Proto_factory = -15,
};

Mword obj_item(Mword slot) { return q7_obj_fpage(slot << Q7_CAP_SEL_INDEX_SHIFT, Q7_FPAGE_RIGHTS_MASK); }

volatile Mword fast_ran, slow_ran;
Mword fast_stack[Stack_words] __attribute__((aligned(8)));
Mword slow_stack[Stack_words] __attribute__((aligned(8)));

// What each new thread does: mark that it ran, then sleep for good.
[[noreturn]] void run_and_sleep(Mword volatile *flag)
{
  *flag = 1;
  for (;;)
    {
      register Mword r0 asm("r0") = 0;
      register Mword r2 asm("r2") = Sleep;
      register Mword r3 asm("r3") = 0;
      register Mword r5 asm("r5") = 0;
      asm volatile("svc #0" : "+r"(r0) : "r"(r2), "r"(r3), "r"(r5) : "r4", "memory");
    }
}

extern "C" [[noreturn]] void fast_thread() { run_and_sleep(&fast_ran); }
extern "C" [[noreturn]] void slow_thread() { run_and_sleep(&slow_ran); }

// A thread in the own task with its UTCB at utcb and the root pager as its
// pager, started at ip on stack; not yet on a CPU. 0 or the failing tag.
Mword make_thread(Mword slot, Mword utcb_at, void (*ip)(), Mword *stack)
{
  Mword *const mr = utcb();
  mr[0] = Mword(Proto_thread);
  mr[Br0] = 0;
  mr[Br0 + 1] = (slot << Q7_CAP_SEL_INDEX_SHIFT) | Buf_one_word;
  Mword tag = invoke(Factory, q7_msgtag(Proto_factory, 1, 0, 0));
  if (tag != q7_msgtag(0, 0, 1, 0))
    return tag;

  mr[0] = Ctl_bind | Ctl_pager;
  mr[1] = Pager << Q7_CAP_SEL_INDEX_SHIFT;
  mr[2] = 0;
  mr[3] = 0;
  mr[4] = 0;
  mr[5] = utcb_at;
  mr[6] = Q7_ITEM_MAP;
  mr[7] = obj_item(Own_task);
  tag = invoke(slot, q7_msgtag(Proto_thread, 6, 1, 0));
  if (q7_msgtag_label(tag) < 0)
    return tag;

  mr[0] = Op_ex_regs;
  mr[1] = Mword(ip);
  mr[2] = Mword(stack + Stack_words);
  tag = invoke(slot, q7_msgtag(Proto_thread, 3, 0, 0));
  return q7_msgtag_label(tag) < 0 ? tag : 0;
}

Mword run_at(Mword slot, Mword prio)
{
  Mword *const mr = utcb();
  mr[0] = Op_run_thread;
  mr[1] = 0;
  mr[2] = Cpu_0;
  mr[3] = prio;
  mr[4] = 0;
  mr[5] = Q7_ITEM_MAP;
  mr[6] = obj_item(slot);
  return invoke(Scheduler, q7_msgtag(Proto_scheduler, 5, 1, 0));
}

}

void check_preemption(Mword own_prio)
{
  // Their stacks are served by the pager before they run.
  fast_stack[Stack_words - 1] = slow_stack[Stack_words - 1] = 0;
  Mword const made = make_thread(Fast_thread, Second_utcb, fast_thread, fast_stack)
                     | make_thread(Slow_thread, Third_utcb, slow_thread, slow_stack);
  Mword const fast = run_at(Fast_thread, own_prio + 10);
  Mword const fast_first = fast_ran;
  Mword const slow = run_at(Slow_thread, own_prio - 5);
  Mword const slow_first = slow_ran;
  Line().text("root task: threads made=").hex(made).text(" run above=").hex(fast)
        .text(" ran at once=").dec(fast_first).text(" run below=").hex(slow)
        .text(" ran at once=").dec(slow_first);
}

}
