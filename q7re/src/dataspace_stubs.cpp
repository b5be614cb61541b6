// Dataspace client stubs.

#include "q7/re/dataspace.h"

#include "msg_words.h"

namespace Vorq {

namespace {

enum : unsigned
{
  Op_clear = 1,
  Op_info = 2,
  Op_copy_in = 3,
  Op_allocate = 4,
  Info_words = 4,
  Page_order = 12,
  Max_order = 30,
};

q7_msgtag_t ds_tag(unsigned words, unsigned items = 0)
{
  return q7_msgtag(Dataspace::Protocol, words, items, 0);
}

uint64_t bit(unsigned order)
{
  return 1ull << order;
}

// A request of opcode op on [offset, offset + size).
long range_request(Q7::Cap ds, unsigned op, uint64_t offset, uint64_t size)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = op;
  // The zero pads the opcode so that the 64-bit values start on even words: offset in 2 and 3,
  // size in 4 and 5, six words in all.
  u->mr[1] = 0;
  put64(u, 2, offset);
  put64(u, 4, size);
  no_receive_items(u);
  return Q7::reply_code(Q7::call(ds, ds_tag(6), u).tag, u);
}

}

long Dataspace::map_region(uint64_t offset, q7_umword_t flags, uint64_t start, uint64_t end,
                           Q7::Cap map_task) const
{
  // The window widens to whole pages: 0x1800 to 0x2800 becomes 0x1000 to 0x3000. The offset is
  // used as given.
  start &= ~uint64_t(0xfff);
  end = (end + 0xfff) & ~uint64_t(0xfff);
  unsigned order = Page_order;
  while (start < end)
    {
      // Takes the largest block that start is aligned to and that still fits. From 0x3000 to
      // 0x9000, if map grants each order in full, the blocks are 0x1000, 0x4000 and 0x1000 bytes.
      while (order < Max_order && !(start & (bit(order + 1) - 1)) && start + bit(order + 1) <= end)
        ++order;
      unsigned got = order;
      long r = map(offset, &got, flags, q7_umword_t(start), map_task);
      // Blocks mapped before the error stay mapped.
      if (r < 0)
        return r;
      // map may grant a smaller order than asked; advancing by that one leaves no hole.
      if (got < order)
        order = got;
      offset += bit(order);
      start += bit(order);
      while (start < end && ((start & (bit(order) - 1)) || start + bit(order) > end))
        --order;
    }
  return 0;
}

uint64_t Dataspace::size() const
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_info;
  no_receive_items(u);
  q7_msgtag_t r = Q7::call(_cap, ds_tag(1), u).tag;
  // An error gives 0, which a caller cannot tell from an empty dataspace.
  if (Q7::reply_code(r, u, Info_words) < 0)
    return 0;
  return get64(u, 0);
}

long Dataspace::copy_in(uint64_t dst_offset, Q7::Cap src, uint64_t src_offset,
                        uint64_t size) const
{
  if (!src.is_valid())
    return Q7::Err_missing_arg;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_copy_in;
  u->mr[1] = 0;
  put64(u, 2, dst_offset);
  put64(u, 4, src_offset);
  put64(u, 6, size);
  // The capability item follows the eight plain words, so it starts at word 8.
  put_cap_item(u, 8, src);
  no_receive_items(u);
  return Q7::reply_code(Q7::call(_cap, ds_tag(8, 1), u).tag, u);
}

long Dataspace::clear(uint64_t offset, uint64_t size) const
{
  return range_request(_cap, Op_clear, offset, size);
}

long Dataspace::allocate(uint64_t offset, uint64_t size) const
{
  return range_request(_cap, Op_allocate, offset, size);
}

}
