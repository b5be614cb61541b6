// The memory allocator's create operation for dataspaces.

#include "q7/re/mem_alloc.h"

#include "q7/protocols.h"

namespace Vorq {

namespace {

// Requests a dataspace from the allocator in one factory call and returns its result code; the new
// capability is received in the slot target names.
enum : q7_umword_t
{
  Create_dataspace = 0x4000,
  Size_arg = 0x40081,
};

}

long Mem_alloc::alloc(q7_umword_t size, Q7::Cap target, q7_umword_t flags,
                      q7_umword_t align) const
{
  q7_utcb *u = q7_current_utcb();
  // Size, flags and alignment each follow a word describing them. The count 7 recurs in the loop
  // and the message tag.
  q7_umword_t const words[] = { Create_dataspace, Size_arg, size,
                                Q7_FACTORY_ARG_WORD, flags, Q7_FACTORY_ARG_WORD, align };
  for (unsigned i = 0; i < 7; ++i)
    u->mr[i] = words[i];
  u->br[0] = 0;
  u->br[1] = target.cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  return Q7::result_code(Q7::call(_cap, q7_msgtag(Q7_PROTO_FACTORY, 7, 0, 0), u).tag, u);
}

}
