/*
 * Fetches single blocks from the root pager and completes the memory range at the end; find_memory
 * calls next_block for each order until it fails, then finish once.
 */
#include "memory_import.h"

#include "kiv_assert.h"
#include "kiv_dbg.h"
#include "root_pager_client.h"

namespace Kiv::Memory_import {

namespace {

enum : Addr { Page = 0x1000 };

}

bool next_block(unsigned order, Addr *address, q7_utcb *u)
{
  if (varda0_map_any_page(Pager_cap, 0, Whole_space_order, address, order, u))
    return false;
  // A block its size does not divide, or one that reaches the end of the
  // address space, is no block of that order.
  Addr const size = Addr(1) << order;
  // The upper bound keeps address + size, which find_memory computes, from wrapping to 0.
  return !(*address & (size - 1)) && *address <= ~Addr(0) - size;
}

Memory_range finish(Kip_view const &kip, Addr total, Memory_range range)
{
  if (dbg_info.is_on())
    {
      dbg_info.printf("found %ld KByte free memory\n", long(total >> 10));
      dbg_info.printf("found RAM from %lx to %lx\n", (unsigned long)range.min,
                      (unsigned long)range.max);
    }

  for (unsigned i = 0; i < kip.mem_desc_count(); ++i)
    {
      Mem_desc const d = kip.mem_desc(i);
      if (d.type != Mem_desc::Bootloader || d.is_virtual || d.last >= ~Addr(0) - Page)
        continue;
      // last is inclusive, so a module from 0x1234 to 0x2fff adds 0x1000 to 0x3000; the test above
      // keeps last + Page from wrapping.
      range.add(d.start & ~(Page - 1), (d.last + Page) & ~(Page - 1));
    }

  KIV_ASSERT("kiv/server/src/main", range.max > range.min);
  Addr const total_pages = (range.max - range.min) >> 12;
  KIV_ASSERT("kiv/server/src/main", total_pages);
  return range;
}

}
