/*
 * Puts requests into the UTCB's message registers, traps into the kernel and hands back the
 * result. The helpers build a message, then go through call() to invoke(), the one place that
 * issues the svc. Replies land in the same registers, so an answer must be read or copied before
 * the next call.
 */
#include "sys.h"

#include "q7/syscall.h"

namespace Isolation {

namespace {

enum : Mword
{
  Buf_one_slot = 0xa,
  Ctl_pager = 0x10000,
  Ctl_bind = 0x200000,
  Op_map = 0,
  Op_unmap = 1,
  Op_cap_info = 2,
  Unmap_self = 1u << 31,
};

Mword info[Info_words];

}

Ipc invoke(Mword selector, Mword tag, Mword label, Mword timeouts)
{
  // Cleared first, so a nonzero word read after the trap was set during this call and is not left
  // from an earlier one.
  utcb()[Error_word] = 0;
  register Mword r0 asm("r0") = tag;
  register Mword r2 asm("r2") = selector;
  register Mword r3 asm("r3") = timeouts;
  register Mword r4 asm("r4") = label;
  register Mword r5 asm("r5") = Q7_SYSCALL_INVOKE;
  // The memory clobber makes the compiler store pending message words before the trap and read the
  // reply afresh after it.
  asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
  return { r0, r4, utcb()[Error_word] };
}

Mword create(Mword slot, int kind, Mword w1, Mword w2, unsigned n, Mword item_slot, Mword factory)
{
  Mword const words[3] = { Mword(kind), w1, w2 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(item_slot) };
  // n counts the kind too: 1 sends the kind alone, and 3 is the most the array holds.
  Mword const tag = message(Proto_factory, words, n, items, item_slot ? 1 : 0);
  utcb()[Br0] = 0;
  utcb()[Br0 + 1] = (slot << Q7_CAP_SEL_INDEX_SHIFT) | Buf_one_slot;
  return call(factory, tag).tag;
}

Mword make_thread(Mword slot, Mword utcb_at)
{
  Mword const t = create(slot, Proto_thread);
  if (q7_msgtag_label(t) < 0)
    return t;
  Mword const words[6] = { Ctl_bind | Ctl_pager, Pager << Q7_CAP_SEL_INDEX_SHIFT, 0, 0, 0, utcb_at };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Own_task) };
  return call(slot, message(Proto_thread, words, 6, items, 1)).tag;
}

Mword map_own(Mword task, Mword base, Mword fpage, Mword source)
{
  Mword const words[3] = { Op_map, base, fpage };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(source) };
  return call(task, message(Proto_task, words, 3, items, 1)).tag;
}

Mword unmap_own(Mword fpage)
{
  Mword const words[3] = { Op_unmap, Unmap_self, fpage };
  call(Own_task, message(Proto_task, words, 3));
  // Read from the register that carried fpage out, so no other call may come in between.
  return utcb()[2];
}

Mword filled(Mword slot)
{
  Mword const words[2] = { Op_cap_info, slot << Q7_CAP_SEL_INDEX_SHIFT };
  return Mword(q7_msgtag_label(call(Own_task, message(Proto_task, words, 2)).tag));
}

Ipc ask_host(Host_op op)
{
  Mword const words[1] = { op };
  return call(Pager, message(Proto_host, words, 1));
}

Mword const *host_info()
{
  // A zero secret word means not fetched yet. The first use calls the host and overwrites the
  // UTCB, so take values from here before filling a message.
  if (!info[Info_secret])
    {
      ask_host(Op_info);
      for (unsigned i = 0; i < Info_words; ++i)
        info[i] = utcb()[i];
    }
  return info;
}

}
