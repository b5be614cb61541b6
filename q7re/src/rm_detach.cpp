// Detaching a region, and taking its pages out of a task in the largest
// aligned power-of-two blocks that fit.

#include "q7/re/rm.h"

#include "msg_words.h"
#include "q7/task_proto.h"

namespace Vorq {

namespace {

// Detaches a region at the server and then, if a valid task is given, unmaps the range the server
// reported, which may differ from the one asked for.
enum : unsigned
{
  Op_detach = 1,
  Page_order = 12,
  Mem_rwx = 0x17,   // a memory flexpage with all rights
};

void unmap_block(Q7::Cap task, q7_umword_t addr, unsigned order, q7_utcb *u)
{
  Q7::task_unmap(task, Q7_UNMAP_SELF,
                 (addr & Q7_FPAGE_BASE_MASK) | (order << Q7_FPAGE_ORDER_SHIFT) | Mem_rwx, u);
}

void unmap_range(Q7::Cap task, q7_umword_t addr, q7_umword_t size, q7_utcb *u)
{
  // Rounding up in 64 bits keeps a size just below 4 GiB from wrapping to zero.
  uint64_t remaining = (uint64_t(size) + 0xfff) & ~uint64_t(0xfff);
  uint64_t a = addr;
  unsigned order = Page_order;
  while (remaining)
    {
      // Doubles the block while it fits and the address is aligned to it: 0x5000 bytes from 0x3000
      // go as 4 KiB, then 16 KiB at 0x4000.
      while ((2ull << order) <= remaining && !(a & ((2ull << order) - 1)))
        ++order;
      unmap_block(task, q7_umword_t(a), order, u);
      a += 1ull << order;
      remaining -= 1ull << order;
      // The address stays aligned to the block just taken, so only the remaining size can force a
      // smaller one.
      while (remaining && remaining < (1ull << order))
        --order;
    }
}

}

long Rm::detach(q7_umword_t addr, q7_umword_t size, Q7::Cap *ds, Q7::Cap task,
                q7_umword_t detach_flags) const
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_detach;
  u->mr[1] = addr;
  u->mr[2] = size;
  u->mr[3] = detach_flags;
  no_receive_items(u);
  q7_msgtag_t r = Q7::call(_cap, q7_msgtag(Protocol, 4, 0, 0), u).tag;
  if (long e = Q7::reply_failure(r, u))
    return e;
  long result = Q7::reply_result(r, 3);
  if (result < 0)
    return result;
  // Read before unmap_range, which is handed the same UTCB.
  q7_umword_t start = u->mr[0];
  q7_umword_t detached = u->mr[1];
  if (ds)
    *ds = Q7::Cap(u->mr[2]);
  if (task.is_valid())
    unmap_range(task, start, detached, u);
  return result;
}

}
