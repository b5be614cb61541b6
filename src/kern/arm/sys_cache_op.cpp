// The page walk of system call 1.

#include "kern/arm/sys_cache_op.h"

#include "kern/mem_space.h"

namespace {

// Applies one ranged operation to the physical [start, end).
void apply(Mword op, Address start, Address end, Cache_op_hw &hw)
{
  switch (op)
    {
    case Cache_op_clean:
      hw.clean_range(start, end);
      break;
    case Cache_op_coherent:
      hw.clean_range(start, end);
      hw.icache_inv();
      break;
    // A plain invalidate also writes dirty lines back first, so it can't discard data that shares
    // a line with the range.
    case Cache_op_clean_inv:
    case Cache_op_inv:
    case Cache_op_dma_coherent:
      hw.clean_inv_range(start, end);
      break;
    default:
      break;
    }
}

}

void sys_cache_op(Mem_space const *space, Unsigned8 *probe, Mword op, Address start,
                  Address end, Cache_op_hw &hw)
{
  // An empty range passes, so the whole-cache operation runs even with start equal to end.
  if (start > end)
    return;

  *probe = 1;
  if (op == Cache_op_clean_inv_all)
    {
      hw.clean_inv_all();
      *probe = 0;
      return;
    }

  while (start < end)
    {
      Phys_addr phys;
      Page_order order;
      Mword attr;
      int const mapped = space->v_lookup(start >> Config::PAGE_SHIFT, &phys, &order, &attr);
      Address const size_mask = Address((Unsigned64(1) << order) - 1);
      Address const offset = start & size_mask;
      Address const left_in_page = size_mask - offset + 1;
      // With 4-KiB pages, start 0x1ff0 and end 0x3000, the first step is 0x10 and the second
      // 0x1000.
      Address const step = end - start < left_in_page ? end - start : left_in_page;
      Unsigned64 const pstart = phys + offset;
      // The sum is 64 bits wide, so it can't wrap; a piece that crosses the limit is skipped
      // whole.
      if (mapped && pstart + step <= One_to_one_end)
        apply(op, Address(pstart), Address(pstart + step), hw);
      start += step;
    }
  *probe = 0;
}
