/*
 * Hands out ranges of memory from a list of free blocks sorted by address, whose size and link are
 * stored in the free memory itself. The allocations round size and lower bound, then fit tests one
 * block at a time and take cuts the chosen range out of it; free links a range in at its place and
 * merges neighbours. Address 0 means failure, so it never becomes a block. max is inclusive, the
 * last byte a range may use.
 */
#include "page_alloc.h"

namespace Kiv {

namespace {

using Wide = std::uint64_t;   // sums of 32-bit addresses that must not wrap

Addr round_up(Addr v, Addr g) { return (v + g - 1) & ~(g - 1); }

}

Addr Page_free_list::align_mask(Addr alignment)
{
  return alignment < Granule ? Granule - 1 : alignment - 1;
}

// In 32 bits, by last bytes: a block's last byte is at most ~0, so none of
// these sums wraps once the aligned start and the block's end are known
// to lie below 2^32.
inline Addr Page_free_list::fit(Block const *b, Addr size, Addr a, Addr lo, Addr max)
{
  Addr const start = reinterpret_cast<Addr>(b);
  if (start > max || b->size < size)
    return 0;
  // Rounding up would pass 2^32 and wrap to 0: with a = 0xfff, a start of 0xfffff400 has no
  // aligned address after it.
  if ((start & a) && (start | a) == ~Addr(0))
    return 0;
  Addr const last = start + (b->size - 1);
  Addr const aligned = (start + a) & ~a;
  if (aligned > last)
    return 0;
  // lo comes in aligned to the same mask, so the greater of the two is aligned as well.
  Addr const s = aligned > lo ? aligned : lo;
  if (size - 1 > ~s)
    return 0;
  Addr const s_last = s + (size - 1);
  if (s_last > max || s_last > last)
    return 0;
  return s;
}

inline void Page_free_list::take(Block **at, Block *b, Addr s, Addr size)
{
  Addr const start = reinterpret_cast<Addr>(b);
  Addr const last = start + (b->size - 1);
  Addr const s_last = s + (size - 1);
  Block *const next = b->next;
  Block **link = at;
  // What lies before s stays in b, what lies behind gets a header of its own: taking 0x1000 bytes
  // at 0x11000 from a block of 0x4000 at 0x10000 leaves 0x1000 at 0x10000 and 0x2000 at 0x12000.
  if (s > start)
    {
      b->size = s - start;
      link = &b->next;
    }
  *link = next;
  if (s_last < last)
    {
      auto *rest = reinterpret_cast<Block *>(s_last + 1);
      rest->size = last - s_last;
      rest->next = next;
      *link = rest;
    }
}

// Inline in both allocations: with the page's constants each block's test
// takes fewer steps.
inline Addr Page_free_list::first_fit(Addr size, Addr a, Addr lo, Addr max)
{
  for (Block **at = &_head; *at; at = &(*at)->next)
    if (Addr s = fit(*at, size, a, lo, max))
      {
        take(at, *at, s, size);
        return s;
      }
  return 0;
}

Addr Page_free_list::alloc(Addr size, Addr alignment, Addr min, Addr max)
{
  // Above this bound round_up could wrap; a size of 0 becomes one granule.
  if (size > ~Addr(0) - Granule)
    return 0;
  size = round_up(size ? size : 1, Granule);
  Addr const a = align_mask(alignment);
  // The sum is taken in 64 bits, so a min close to 2^32 rounds up past max and is refused instead
  // of wrapping to a low address.
  Wide const lo_wide = (Wide(min) + a) & ~Wide(a);
  if (lo_wide > max)
    return 0;
  return first_fit(size, a, Addr(lo_wide), max);
}

Addr Page_free_list::alloc_page(Addr min, Addr max)
{
  Wide const lo_wide = (Wide(min) + Page - 1) & ~Wide(Page - 1);
  if (lo_wide > max)
    return 0;
  return first_fit(Page, Page - 1, Addr(lo_wide), max);
}

Addr Page_free_list::alloc_max(Addr min_size, Addr *size, Addr alignment, Addr granularity,
                               Addr min, Addr max)
{
  Addr const g = granularity < Granule ? Addr(Granule) : granularity;
  Addr const requested = (*size & ~(g - 1)) & ~(Granule - 1);
  *size = requested;
  if (min_size > ~Addr(0) - Granule)
    return 0;
  Addr const minimum = round_up(min_size ? min_size : 1, Granule);
  if (requested < minimum)
    return 0;
  Addr const a = align_mask(alignment);
  Wide const lo_wide = (Wide(min) + a) & ~Wide(a);
  if (lo_wide > max)
    return 0;
  Addr const lo = Addr(lo_wide);

  Block **best_at = nullptr;
  Addr best_s = 0, best_len = 0;
  for (Block **at = &_head; *at; at = &(*at)->next)
    {
      Addr const s = fit(*at, minimum, a, lo, max);
      if (!s)
        continue;
      Wide const end = Wide(reinterpret_cast<Addr>(*at)) + (*at)->size;
      Wide const limit = end > Wide(max) + 1 ? Wide(max) + 1 : end;
      // The bytes from s to the block's end or max, in whole steps of g: 0x5800 bytes with steps
      // of 0x1000 count as 0x5000.
      Addr const available = Addr((limit - s) & ~Wide(g - 1));
      if (available < minimum)
        continue;
      // The first block that holds the full request ends the search; otherwise the largest is
      // kept, the lowest one among equals.
      if (available >= requested)
        {
          take(at, *at, s, requested);
          return s;
        }
      if (available > best_len)
        {
          best_at = at;
          best_s = s;
          best_len = available;
        }
    }
  if (!best_at)
    return 0;
  take(best_at, *best_at, best_s, best_len);
  *size = best_len;
  return best_s;
}

void Page_free_list::free(Addr start, Addr size, bool initial)
{
  Wide end;
  if (initial)
    {
      // Fresh memory shrinks to the whole granules inside it; a returned range grows instead, as
      // alloc rounded its size up.
      Wide const s = (Wide(start) + Granule - 1) & ~Wide(Granule - 1);
      end = (Wide(start) + size) & ~Wide(Granule - 1);
      if (end <= s)
        return;
      start = Addr(s);
    }
  else
    {
      if (!give_back)
        return;
      end = Wide(start) + ((Wide(size) + Granule - 1) & ~Wide(Granule - 1));
      if (end == start)
        return;
    }
  // A block at 0 would read as the end of the list.
  if (start == 0)
    return;

  Block **at = &_head;
  while (*at && reinterpret_cast<Addr>(*at) < start)
    at = &(*at)->next;
  auto *b = reinterpret_cast<Block *>(start);
  b->size = Addr(end - start);
  b->next = *at;
  *at = b;
  merge();
}

void Page_free_list::merge()
{
  // b stays in place after a merge, so a block that closes a gap joins both neighbours into one. A
  // block that ends at 2^32 gives the sum 0, which no next block has.
  for (Block *b = _head; b && b->next;)
    if (reinterpret_cast<Addr>(b) + b->size == reinterpret_cast<Addr>(b->next))
      {
        b->size += b->next->size;
        b->next = b->next->next;
      }
    else
      b = b->next;
}

Addr Page_free_list::total() const
{
  Addr sum = 0;
  for (Block const *b = _head; b; b = b->next)
    sum += b->size;
  return sum;
}

void Page_free_list::dump(Vorq::Dbg const &dbg) const
{
  if (!dbg.is_on())
    return;
  for (Block const *b = _head; b; b = b->next)
    {
      Addr const start = reinterpret_cast<Addr>(b);
      bool const bytes = b->size < 1024, kib = b->size < 0x100000;
      // Sizes are cut down to the unit: 1536 bytes print as 1 kB.
      dbg.print_raw("%12p - %12p (%u %s)\n", static_cast<void const *>(b),
                    reinterpret_cast<void *>(start + b->size - 1),
                    unsigned(bytes ? b->size : kib ? b->size >> 10 : b->size >> 20),
                    bytes ? "Byte" : kib ? "kB" : "MB");
    }
}

Page_free_list &page_alloc()
{
  static Page_free_list list;
  return list;
}

}
