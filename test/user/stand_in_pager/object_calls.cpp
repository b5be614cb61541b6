/*
 * Sends requests to kernel objects through one system call wrapper. Creating and dropping first
 * lay out their words in the UTCB, then make the call. The reply tag goes back unchanged, so
 * checking it for errors is left to the caller.
 */
#include "object_calls.h"

#include "q7/syscall.h"

extern "C" Mword time_call(Mword selector, bool with_call, Mword tag);

namespace Stand_in {

namespace {

enum : Mword
{
  Br0 = 0x100 / sizeof(Mword),
  Buf_one_word = 0xa,          // a capability buffer whose word is the flexpage
};

}

Mword invoke(Mword selector, Mword tag, Mword *label, Mword timeouts)
{
  register Mword r0 asm("r0") = tag;
  register Mword r2 asm("r2") = selector;
  register Mword r3 asm("r3") = timeouts;
  register Mword r4 asm("r4") = 0;
  register Mword r5 asm("r5") = Q7_SYSCALL_INVOKE;
  asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
  if (label)
    *label = r4;
  return r0;
}

Mword create(Mword factory, Mword slot, int kind, Mword w1, Mword w2, unsigned n, Mword item_slot)
{
  Mword const words[3] = { Mword(kind), w1, w2 };
  Mword const items[2] = { 1, obj_fpage(item_slot) };
  // n counts the kind as well, so it must not exceed 3, the size of words; item_slot 0 sends no
  // item.
  Mword const tag = message(Proto_factory, words, n, items, item_slot ? 1 : 0);
  utcb()[Br0] = 0;
  utcb()[Br0 + 1] = (slot << Q7_CAP_SEL_INDEX_SHIFT) | Buf_one_word;
  return call(factory, tag);
}

Mword drop(Mword slot)
{
  Mword const words[3] = { 1, Unmap_self, obj_fpage(slot) };
  return call(Own_task, message(Proto_task, words, 3));
}

Mword round_trip_instructions(Mword selector, Mword tag)
{
  time_call(selector, true, tag);
  // Subtracting a run without the call takes the cost of measuring out of the result.
  return time_call(selector, true, tag) - time_call(selector, false, tag);
}

}
