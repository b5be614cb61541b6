/*
 * Serves the dataspace protocol: mapping, clearing, copying, allocating and information. dispatch
 * checks protocol, length and opcode, then the write right where one is needed, and leaves the
 * memory itself to virtual-style hooks such as address, copy_address, clear and allocate. Mappings
 * run through map_item, for clients and for map_address alike. Copies first try to share pages
 * between copy-on-write dataspaces and otherwise move bytes. The client's rights come from the
 * label, the dataspace's own from _flags, and an operation gets no more than both grant.
 */
#include "dataspace.h"
#include "error_codes.h"

#include <cstring>
#include <typeinfo>

#include "dataspace_noncont.h"
#include "kernel_ops.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "pages.h"
#include "q7/out_stream.h"
#include "q7/re/dataspace.h"

namespace Kiv {

namespace {

enum Op : q7_umword_t
{
  Op_map = 0,
  Op_clear = 1,
  Op_info = 2,
  Op_copy_in = 3,
  Op_allocate = 4,
  Op_map_info = 5,
};

enum : q7_umword_t { Label_write = 0x1, Label_rights = 0x3, Page_mask = 0xfff };

Q7::Type_info const ds_type = { &typeid(Vorq::Dataspace), nullptr, 0, Dataspace::Protocol };

// The words an opcode needs, 0 for an unknown one.
unsigned words_needed(q7_umword_t op)
{
  // The counts cover the highest word read: Op_map reads mr[6] and needs 7, Op_copy_in reads mr[7]
  // and needs 8.
  switch (op)
    {
    case Op_map: return 7;
    case Op_clear:
    case Op_allocate: return 6;
    case Op_copy_in: return 8;
    case Op_info:
    case Op_map_info: return 1;
    default: return 0;
    }
}

unsigned allowed_rights(unsigned flags, q7_umword_t label)
{
  unsigned const keep = label & Label_write ? Dataspace::Rights : Dataspace::Rights & ~Dataspace::Write;
  // The cache bits are added whatever _flags says, so that a client's caching wish survives the
  // masking in map_request.
  return (flags & keep) | Dataspace::Cache_mode;
}

template<typename T>
T smallest(T a, T b)
{
  return a < b ? a : b;
}

// The bytes of [page start, x) in the page that holds x - 1.
Addr up_to_in_page(Addr x)
{
  // For x = 0x2003 this is 3; for x = 0x2000 it is 0x1000, the whole page before it. Subtracting 1
  // first is what keeps a page boundary from giving 0.
  return ((x - 1) & Page_mask) + 1;
}

}

Dataspace::Dataspace(Object_pool *pool, Addr size, unsigned flags, unsigned page_shift,
                     Addr range_min, Addr range_max, Server_object *behind)
: Server_object(pool, behind), _size(size), _flags(flags),
  _page_shift(static_cast<unsigned char>(page_shift)), _range_min(range_min), _range_max(range_max)
{}

Q7::Type_info::Demand_t Dataspace::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  // One receive slot, for the source dataspace that Op_copy_in brings as an item.
  d.caps = 1;
  return d;
}

long Dataspace::map_info(Addr *start, Addr *end)
{
  *start = 0;
  *end = 0;
  return 0;
}

q7_msgtag_t Dataspace::dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  int const proto = q7_msgtag_label(tag);
  unsigned const words = q7_msgtag_words(tag);
  // A page fault waits for the map request: it is recognised first, on
  // the same checks the general order below makes.
  if (proto == Protocol && words >= words_needed(Op_map) && u->mr[0] == Op_map && !overlong(tag))
    return map_request(label, u);
  if (proto == Q7_PROTO_META)
    return Q7::handle_meta_request(ds_type, tag, u);
  if (proto != Protocol)
    return answer(Err_unknown_proto);
  // mr[0] holds the opcode and may be read only when the message has a word.
  if (!words)
    return answer(Q7::Err_msg_too_short);
  q7_umword_t const op = u->mr[0];
  unsigned const need = words_needed(op);
  if (!need)
    return answer(Err_unknown_op);
  // Comes after the opcode test, so an unknown opcode is reported as such even in a short message.
  // A copy also needs its source as an item.
  if (overlong(tag) || words < need || (op == Op_copy_in && !q7_msgtag_items(tag)))
    return answer(Q7::Err_msg_too_short);
  switch (op)
    {
    case Op_map:
      return map_request(label, u);
    case Op_clear:
      // Both must allow writing: the capability the client used and the dataspace.
      if (!(label & Label_write) || !(_flags & Write))
        return answer(Err_access);
      return answer(clear(u->mr[2], u->mr[4]));
    case Op_info:
      u->mr[0] = _size;
      u->mr[1] = 0;
      // A client without the write right sees the dataspace as read-only.
      u->mr[2] = label & Label_write ? _flags : _flags & ~unsigned(Write);
      u->mr[3] = 0;
      return answer(0, 4);
    case Op_copy_in:
      return copy_in_request(tag, label, u);
    case Op_allocate:
      return answer(is_static() ? 0 : allocate(u->mr[2], u->mr[4], label & Label_rights));
    default:
      {
        Addr start, end;
        long const r = map_info(&start, &end);
        u->mr[0] = start;
        u->mr[1] = end;
        return answer(r, 2);
      }
    }
}

namespace {

// Out of line, so that the printing code stays out of the map path that map_item is inlined into.
[[gnu::noinline]] long out_of_bounds(Addr offset, Addr size)
{
  *Q7::out << "KIV: ds access out of bounds: offset=" << Q7::hex << (unsigned long)offset
           << " size=" << (unsigned long)size << "\n" << Q7::dec;
  return Err_range;
}

}

// Inline in the map request, whose page fault waits for it, and in
// map_address.
inline long Dataspace::map_item(Addr offset, Addr hot, unsigned flags, Addr wmin, Addr wmax,
                                q7_umword_t item[2])
{
  // Cleared first, so that a failure leaves an empty item.
  item[0] = item[1] = 0;
  offset &= ~Addr(Page_mask);
  hot &= ~Addr(Page_mask);
  if (!within(offset))
    return out_of_bounds(offset, _size);
  Fpage_answer const a = address(offset, flags, hot, wmin, wmax);
  // On failure word0 holds a negative code; the 32-bit cast keeps its sign.
  if (!a.ok())
    return long(std::int32_t(a.word0));
  // The larger cache mode wins, so a client can raise the dataspace's own mode but not lower it.
  unsigned const caching = (flags & Cache_mode) > (_flags & Cache_mode) ? flags & Cache_mode
                                                                        : _flags & Cache_mode;
  item[0] = hot | memory_attribute(caching) | Q7_ITEM_MAP;
  item[1] = a.word0;
  return 0;
}

q7_msgtag_t Dataspace::map_request(q7_umword_t label, q7_utcb *u)
{
  unsigned const allowed = allowed_rights(_flags, label);
  q7_umword_t const asked = u->mr[6];
  // Asking for a right that is not there fails instead of mapping with less. Other bits that are
  // not allowed are masked out below.
  if (((asked & Write) && !(allowed & Write)) || ((asked & Execute) && !(allowed & Execute)))
    return answer(Err_no_right);
  q7_umword_t item[2];
  long const r = map_item(u->mr[2], u->mr[4], unsigned(asked & allowed), 0, ~Addr(0), item);
  if (r < 0)
    return answer(r);
  // mr[0] and mr[1] are overwritten only now that the request has been read. The reply has no
  // plain words, just this one item.
  u->mr[0] = item[0];
  u->mr[1] = item[1];
  return answer(0, 0, 1);
}

q7_msgtag_t Dataspace::copy_in_request(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  if (!(label & Label_write) || !(_flags & Write))
    return answer(Err_access);
  auto *src = dynamic_cast<Dataspace *>(received_item(tag, u).object());
  if (!src)
    return answer(Err_invalid);
  // mr[6] and mr[7] are the low and high half of the size. Size zero succeeds before any offset is
  // looked at.
  if (!u->mr[6] && !u->mr[7])
    return answer(0);
  // A copy that falls short of the size asked is no success: the caller
  // would take the bytes missing for zeros.
  Addr const done = copy(u->mr[2], src, u->mr[4], u->mr[6]);
  return answer(done < u->mr[6] || u->mr[7] ? long(Err_range) : 0L);
}

long Dataspace::map_address(Addr offset, Addr hot, unsigned flags, Addr wmin, Addr wmax,
                            q7_umword_t item[2])
{
  // No label is checked here, unlike in map_request: flags go on as the caller gives them.
  return map_item(offset, hot, flags, wmin, wmax, item);
}

Addr Dataspace::copy(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size)
{
  // Sharing needs copy-on-write on both sides, so that a later write to one does not show in the
  // other. A read-only static source goes to share_static, others to share_pages; a negative
  // result is no error but leads to the byte copy.
  if ((_flags & Cow) && (src->_flags & Cow) && src != this)
    if (auto *dst = dynamic_cast<Dataspace_noncont *>(this))
      {
        long const r = src->is_static() && !(src->_flags & Write)
                         ? dst->share_static(dst_offset, src, src_offset, size)
                         : dst->share_pages(dst_offset, dynamic_cast<Dataspace_noncont *>(src),
                                            src_offset, size);
        if (r >= 0)
          return Addr(r);
      }
  return byte_copy(dst_offset, src, src_offset, size);
}

Addr Dataspace::byte_copy(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size)
{
  if (src_offset >= src->rounded_size() || dst_offset >= _size)
    return 0;
  // The source may be read up to its rounded size, while the destination ends at its exact size.
  Addr const n = smallest(smallest(size, _size - dst_offset),
                          Addr(src->rounded_size() - src_offset));
  if (src == this && src_offset == dst_offset)
    return n;
  // Within one dataspace a copy to higher offsets runs from the end, in
  // pieces that never cross a page, so that no byte is overwritten before
  // it was read.
  bool const backward = src == this && dst_offset > src_offset;
  Addr done = 0;
  while (done < n)
    {
      Addr const left = n - done;
      Addr chunk = left;
      Addr so = src_offset + done, dof = dst_offset + done;
      if (backward)
        {
          // Moving 0x1800 bytes from offset 0 to 0x800 starts with 0x800 bytes from 0x1000 to
          // 0x1800, where the source's last page begins; next come 0x800 from 0x800 to 0x1000,
          // then the first 0x800.
          chunk = smallest(left, smallest(up_to_in_page(src_offset + left),
                                          up_to_in_page(dst_offset + left)));
          so = src_offset + left - chunk;
          dof = dst_offset + left - chunk;
        }
      Addr sa, ss, da, ds;
      if (src->copy_address(so, For_read, &sa, &ss) < 0 || copy_address(dof, For_write, &da, &ds) < 0)
        break;
      // Source and destination may be contiguous for different lengths; the shorter one limits the
      // piece.
      chunk = smallest(chunk, smallest(ss, ds));
      if (!chunk)
        break;
      // memmove, because source and destination of one piece can overlap when the offsets within
      // one dataspace are close together.
      std::memmove(reinterpret_cast<void *>(da), reinterpret_cast<void const *>(sa), chunk);
      make_coherent(da, da + chunk);
      done += chunk;
    }
  return n;
}

void Dataspace::unmap_all()
{
  // 64 bits, so that off can step past the end without wrapping at the top of the address range.
  std::uint64_t const end = rounded_size();
  q7_umword_t batch[Unmap_batch];
  unsigned n = 0;
  q7_utcb *u = q7_current_utcb();
  for (std::uint64_t off = 0; off < end;)
    {
      Fpage_answer const a = address(Addr(off), Rights, 0, 0, ~Addr(0));
      if (!a.ok())
        break;
      batch[n++] = a.word0;
      // Steps by the size of the piece found: order 14 moves off on by 0x4000.
      off += std::uint64_t(1) << a.order();
      if (n == Unmap_batch)
        {
          unmap_from_clients(batch, n, u);
          n = 0;
        }
    }
  // The last batch is rarely full and would otherwise stay mapped.
  if (n)
    unmap_from_clients(batch, n, u);
}

}
