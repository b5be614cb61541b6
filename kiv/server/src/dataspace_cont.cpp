/*
 * Serves a dataspace from one contiguous block of the root task's memory, so an offset becomes an
 * address by adding _start. An anonymous dataspace takes its block and the matching quota charge
 * while it is constructed, zeroes the block, and gives both back in its destructor; a static one
 * only revokes its mappings there. Clearing and copying accept offsets up to the rounded size, DMA
 * only those below the exact size.
 */
#include "dataspace_cont.h"
#include "error_codes.h"

#include <cstring>

#include "kernel_ops.h"
#include "q7/runtime_error.h"

namespace Kiv {

namespace {

enum : Addr { Page = 0x1000, Page_mask = 0xfff };

// unit must be a power of two.
Addr round_down(Addr v, Addr unit) { return v & ~(unit - 1); }

void zero(Addr a, Addr n)
{
  std::memset(reinterpret_cast<void *>(a), 0, n);
  cache_op(Cache_clean, a, a + n);
}

}

Dataspace_cont::Dataspace_cont(Object_pool *pool, Addr start, Addr size, unsigned flags,
                               unsigned page_shift, Addr range_min, Addr range_max,
                               Server_object *behind)
: Dataspace(pool, size, flags, page_shift, range_min, range_max, behind), _start(start)
{
  if (!(flags & Cow) || !size)
    return;
  // The sum is taken in 64 bits so that a block ending at 4 GiB does not wrap. For start 0x1800
  // and size 0x1000 the end becomes 0x3000, and pages 0x1000 and 0x2000 get a reference.
  std::uint64_t const end = (std::uint64_t(start) + size + Page_mask) & ~std::uint64_t(Page_mask);
  for (std::uint64_t p = round_down(start, Page); p < end; p += Page)
    page_ref_add(Addr(p), 1);
}

Fpage_answer Dataspace_cont::address(Addr offset, unsigned flags, Addr hot, Addr wmin, Addr wmax)
{
  return largest_flexpage(_start, rounded_size(), offset, _flags & Rights & flags, hot, wmin, wmax);
}

long Dataspace_cont::copy_address(Addr offset, Access, Addr *addr, Addr *size)
{
  // Offsets in the padding behind the last byte succeed with a size of 0.
  if (offset >= rounded_size())
    return Err_range;
  *addr = _start + offset;
  *size = offset < _size ? _size - offset : 0;
  return 0;
}

long Dataspace_cont::clear(Addr offset, Addr size)
{
  std::uint64_t const end = rounded_size();
  if (offset >= end)
    return Err_range;
  Addr n = Addr(end - offset) < size ? Addr(end - offset) : size;
  while (n)
    {
      Fpage_answer const a = address(offset, Rights, 0, 0, ~Addr(0));
      if (!a.ok())
        break;
      // word1 is the offset within the flexpage: order 16 and word1 0x3000 leave 0xd000 bytes for
      // this round.
      std::uint64_t const in_fpage = (std::uint64_t(1) << a.order()) - a.word1;
      Addr const c = in_fpage < n ? Addr(in_fpage) : n;
      zero(_start + offset, c);
      offset += c;
      n -= c;
    }
  return 0;
}

long Dataspace_cont::dma_map(Addr offset, Addr *size, std::uint64_t *device_addr)
{
  if (offset >= _size)
    return Err_range;
  *device_addr = std::uint64_t(_start + offset);
  if (*size > _size - offset)
    *size = _size - offset;
  return 0;
}

Dataspace_static::~Dataspace_static()
{
  unmap_all();
}

Dataspace_anon::Dataspace_anon(Object_pool *pool, Quota *quota, long size, unsigned flags,
                               unsigned page_shift, Addr range_min, Addr range_max,
                               Server_object *behind)
: Dataspace_cont(pool, 0, 0, flags, page_shift, range_min, range_max, behind), _quota(quota)
{
  // The base was built with size 0 and so took no page references; _size is set only once the
  // memory is held.
  Addr const got = size >= 0 ? take_exact(Addr(size)) : take_all_but(Addr(-size));
  if (_held)
    zero(_start, _held);
  _size = size >= 0 ? Addr(size) : got;
}

Addr Dataspace_anon::take_exact(Addr size)
{
  Addr const unit = page_size();
  Addr const s = (size + unit - 1) & ~(unit - 1);
  // Rounding up can wrap: 0xffffffff becomes 0 with 4-KiB pages, which is less than size and is
  // refused.
  if (s < size || !_quota->charge(s))
    throw Q7::Out_of_memory();
  Addr const a = s ? page_alloc().alloc(s, unit, _range_min, _range_max) : 0;
  if (s && !a)
    {
      _quota->uncharge(s);
      throw Q7::Out_of_memory();
    }
  _start = a;
  _held = s;
  return s;
}

Addr Dataspace_anon::take_all_but(Addr reserve)
{
  Addr const room = _quota->limit() - _quota->reserved();
  Addr const free_total = page_alloc().total();
  Addr const avail = room < free_total ? room : free_total;
  Addr const limit = _quota->limit() == 0xffffffff ? 0x7fffffff : _quota->limit();
  // The subtractions below need reserve to be the smaller number, or they would wrap.
  if (reserve >= avail || reserve >= limit)
    throw Q7::Out_of_memory();
  Addr const unit = page_size();
  Addr const most = round_down(avail - reserve < limit - reserve ? avail - reserve : limit - reserve,
                               unit);
  if (!most)
    throw Q7::Out_of_memory();
  Addr got = most;
  Addr const a = page_alloc().alloc_max(unit, &got, unit, unit, _range_min, _range_max);
  if (!a)
    throw Q7::Out_of_memory();
  // The charge follows the allocation because got is final only after alloc_max; a refused charge
  // gives the block back.
  if (!_quota->charge(got))
    {
      page_alloc().free(a, got);
      throw Q7::Out_of_memory();
    }
  _start = a;
  _held = got;
  return got;
}

Dataspace_anon::~Dataspace_anon()
{
  // Clients lose the pages before the memory can go to anyone else.
  unmap_all();
  if (_held)
    {
      page_alloc().free(_start, _held);
      _quota->uncharge(_held);
    }
}

}
