/*
 * Runs the object batch once, then answers page faults in an endless loop. Each pass handles the
 * message that the previous system call received, and the reply to one fault also waits for the
 * next. Fault and reply share the UTCB's message registers, so the fault's words must be read
 * before the reply is written.
 */
#include "pager_loop.h"

#include "object_batch.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"
#include "q7/syscall.h"
#include "stand_in_io.h"

namespace Stand_in {

namespace {

enum : Mword
{
  Page_mask = ~Mword(0xfff),
  Page_order = 12,
  Wait_any = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
  Reply_and_wait = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
};

enum : int { Proto_page_fault = -2 };

// One system call: the tag goes out through selector, the received tag and
// label come back.
Mword ipc(Mword selector, Mword tag, Mword *label)
{
  register Mword r0 asm("r0") = tag;
  register Mword r2 asm("r2") = selector;
  register Mword r3 asm("r3") = 0;   // no timeouts
  register Mword r4 asm("r4") = 0;
  register Mword r5 asm("r5") = Q7_SYSCALL_INVOKE;
  asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
  *label = r4;
  return r0;
}

}

void serve_page_faults()
{
  create_and_delete_batch("stand-in");
  Line().text("stand-in: serving page faults");
  Mword label;
  Mword tag = ipc(Wait_any, 0, &label);
  for (unsigned faults = 1;; ++faults)
    {
      Mword *const mr = utcb();
      if (q7_msgtag_label(tag) != Proto_page_fault || q7_msgtag_has_error(tag))
        {
          Line().text("stand-in: unexpected message tag=").hex(tag).text(" label=").hex(label);
          // Waits without replying, so the sender of an unexpected message gets no mapping.
          tag = ipc(Wait_any, 0, &label);
          continue;
        }
      // A fault at 0x80001234 gives page 0x80001000, which the reply maps as one page of 2^12
      // bytes.
      Mword const page = mr[0] & Page_mask;
      if (faults == 1)
        Line().text("stand-in: first page fault at ").hex(mr[0]).text(" pc ").hex(mr[1])
              .text(" gate label ").hex(label);
      mr[0] = page | Q7_ITEM_MAP;
      mr[1] = q7_mem_fpage(page, Page_order, Q7_FPAGE_RWX);
      // The tag announces no plain words and one item, the pair in mr[0] and mr[1].
      tag = ipc(Reply_and_wait, q7_msgtag(0, 0, 1, 0), &label);
    }
}

}
