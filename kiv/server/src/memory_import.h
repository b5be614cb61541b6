#pragma once
// The root task's memory: every free block the root pager has, largest
// first, into the page allocator; the range the page array must cover.

#include "kip_view.h"
#include "page_alloc.h"
#include "q7/utcb.h"

namespace Kiv {

struct Memory_range
{
  Addr min = ~Addr(0);
  Addr max = 0;

  void add(Addr start, Addr end)
  {
    if (start < min)
      min = start;
    if (end > max)
      max = end;
  }
};

namespace Memory_import {

enum : unsigned { Largest_order = 30, Page_order = 12 };

// The next block of 2^order bytes from the root pager; false when it has
// none, or answers with an address that is no such block.
bool next_block(unsigned order, Addr *address, q7_utcb *u);

// Prints what was found, adds the boot modules' memory to range and
// checks that the range holds a page.
Memory_range finish(Kip_view const &kip, Addr total, Memory_range range);

}

// Asks the pager for blocks of 2^30 down to 2^12 bytes until it has none,
// each into alloc (free, total) as fresh memory; range starts with what
// alloc already holds. The page at 0 never enters alloc.
template<typename Alloc>
Memory_range find_memory(Kip_view const &kip, Alloc &alloc, Memory_range range, q7_utcb *u)
{
  using namespace Memory_import;
  for (unsigned order = Largest_order; order >= Page_order; --order)
    {
      Addr address;
      while (next_block(order, &address, u))
        {
          Addr const size = Addr(1) << order;
          if (address == 0 && order == Page_order)
            continue;
          Addr const start = address ? address : Addr(1) << Page_order;
          alloc.free(start, size - (start - address), true);
          range.add(start, address + size);
        }
    }
  return finish(kip, alloc.total(), range);
}

}
