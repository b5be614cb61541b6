/*
 * Fills sixteen capability slots with alternating tasks and gates, removes them with one unmap
 * request, and samples the kernel's free memory before, between and after. Each request is built
 * in the UTCB's message registers, so its words must be in place right before its invoke. The
 * samples stay in locals and are printed only once the last is taken.
 */
#include "object_batch.h"

#include "invoke.h"
#include "q7/protocols.h"

namespace Stand_in {

namespace {

enum : Mword
{
  Factory = 2,
  Batch_slot = 0x40,
  Batch_order = 4,             // 16 slots
  Task_unmap = 1,
  Unmap_self = 1u << 31,
  Obj_fpage = 0x30,
  Fpage_all_rights = 0xf,
  Br0 = 0x100 / sizeof(Mword),
  Buf_item_one_word = 0xa,     // a buffer item whose word is the flexpage
};

Mword kernel_memory_free()
{
  register Mword r0 asm("r0");
  asm volatile("svc %[nr]" : "=r"(r0) : [nr] "i"(TEST_SVC_KMEM) : "memory");
  return r0;
}

// Creates an object of kind (a protocol label) through the factory into
// slot; words is the create request's length. True when it was created.
bool create(Mword slot, int kind, unsigned words)
{
  Mword *const mr = utcb();
  mr[0] = Mword(kind);
  mr[1] = 0;
  mr[2] = 0;
  mr[Br0] = 0;
  mr[Br0 + 1] = (slot << Q7_CAP_SEL_INDEX_SHIFT) | Buf_item_one_word;
  // The whole tag is compared: only a reply with no words, one item and no error counts as
  // created.
  return invoke(Factory, q7_msgtag(Q7_PROTO_FACTORY, words, 0, 0)) == q7_msgtag(0, 0, 1, 0);
}

}

void create_and_delete_batch(char const *who)
{
  Mword const before = kernel_memory_free();
  Mword created = 0;
  for (Mword i = 0; i < (1u << Batch_order); ++i)
    created += (i & 1) ? create(Batch_slot + i, Q7_FACTORY_GATE, 1)
                       : create(Batch_slot + i, Proto_task, 3);
  Mword const during = kernel_memory_free();

  Mword *const mr = utcb();
  mr[0] = Task_unmap;
  mr[1] = Unmap_self;
  // Slot 0x40 is a multiple of 16, so order 4 covers exactly slots 0x40 to 0x4f; the order sits
  // from bit 6 up, 4 << 6 = 0x100.
  mr[2] = (Batch_slot << Q7_CAP_SEL_INDEX_SHIFT) | (Batch_order << 6) | Obj_fpage | Fpage_all_rights;
  Mword const unmapped = invoke(Own_task, q7_msgtag(Proto_task, 3, 0, 0));
  Mword const after = kernel_memory_free();
  Line().text(who).text(": batch created=").dec(created).text(" unmap tag=").hex(unmapped)
        .text(" left in use=").dec(cap_info(Batch_slot));
  Line().text(who).text(": kernel memory free before=").dec(before).text(" during=").dec(during)
        .text(" after=").dec(after);
}

}
