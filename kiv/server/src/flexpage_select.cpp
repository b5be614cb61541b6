/*
 * Picks the flexpage for one byte of contiguous memory, starting from a single page and doubling
 * it while the block fits both the memory and the receive window. Blocks of growing order nest and
 * must agree in ever more address bits, so the first order that fails rules out all larger ones.
 */
#include "flexpage_select.h"

namespace Kiv {

namespace {

enum : unsigned { Min_order = 12, First_large = 13, Max_order = 30 };
enum : std::uint32_t { Err_range = std::uint32_t(-34), Memory_fpage = 0x10 };

// Whether the 2^order block that holds x lies in [lo, hi].
bool block_inside(std::uint64_t x, unsigned order, std::uint64_t lo, std::uint64_t hi)
{
  std::uint64_t const base = x & ~((std::uint64_t(1) << order) - 1);
  return base >= lo && base + (std::uint64_t(1) << order) - 1 <= hi;
}

bool agree(Addr a, Addr h, unsigned order)
{
  return ((a ^ h) & ((std::uint64_t(1) << order) - 1)) == 0;
}

bool fits(Addr a, Addr h, unsigned order, std::uint64_t start, std::uint64_t last, Addr wmin,
          Addr wmax)
{
  return block_inside(a, order, start, last) && block_inside(h, order, wmin, wmax)
         && agree(a, h, order);
}

}

Fpage_answer largest_flexpage(Addr start, std::uint64_t rounded_size, Addr offset, unsigned rights,
                              Addr hot, Addr wmin, Addr wmax)
{
  // Also catches a size of zero, for which last would fall before start.
  if (offset >= rounded_size)
    return { Err_range, Fpage_answer::Failed };
  Addr const a = start + offset;
  std::uint64_t const last = std::uint64_t(start) + rounded_size - 1;
  Addr const lo = wmin & ~Addr(0xfff);
  unsigned order = Min_order;
  // Without a hot spot, or when 8 KiB does not fit, the answer is one page. With memory [0x100000,
  // 0x1fffff], offset 0x5123, hot 0x40005123 and window [0x40000000, 0x4000ffff], order 16 is the
  // last that fits: the base is 0x100000 and word1 is 0x5123.
  if (hot != 0xffffffff && fits(a, hot, First_large, start, last, lo, wmax))
    {
      order = First_large;
      while (order < Max_order && fits(a, hot, order + 1, start, last, lo, wmax))
        ++order;
    }
  Addr const mask = Addr((std::uint64_t(1) << order) - 1);
  return { std::uint32_t((a & ~mask) | (order << 6) | Memory_fpage | (rights & 0xf)),
           std::uint32_t(a & mask) };
}

}
