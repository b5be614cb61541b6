/*
 * Hands out virtual address runs in a fixed window for device registers. A remap rounds the
 * request to whole slots, looks for a run that already maps it with equal attributes, and
 * otherwise maps the first free run at or after _next_free, wrapping round to the window's start.
 * The page directory itself records which slots are taken; the searches read it through a
 * one-entry table cache that each remap drops first.
 */
#include "kern/arm/io_window.h"

#include "kern/arm/pte.h"
#include "kern/arm/sysreg.h"

namespace {

enum : Mword { Entries_per_table = 512 };

}

Address Io_window::table_span(Kernel_pdir::Level l)
{
  return Kernel_pdir::level_size(l) * Entries_per_table;
}

// The entry of the slot at va, or nullptr when no table holds it.
Unsigned64 *Io_window::slot(Address va, Kernel_pdir::Level l)
{
  Address const span = table_span(l);
  Address const span_start = va & ~(span - 1);
  // A missing table is cached as nullptr too, so a span without one costs a single walk.
  if (!_cache.valid || _cache.span_start != span_start || _cache.level != l)
    _cache = Table_cache{span_start, l, _pdir->entry(span_start, l, false), true};
  if (!_cache.table)
    return nullptr;
  return &_cache.table[(va - span_start) >> Kernel_pdir::level_shift(l)];
}

bool Io_window::slot_matches(Address va, Address phys, Mword attribs, Kernel_pdir::Level l)
{
  Unsigned64 *e = slot(va, l);
  if (!e || !Pte::is_valid(*e))
    return false;
  // The same bit marks a page at the 4-KiB level but a table at the 2-MiB level, where a block has
  // it clear.
  bool is_leaf = (l == Kernel_pdir::Level_4k) == bool(*e & Pte::Table_or_page);
  return is_leaf && Pte::output_address(*e) == phys && Pte::attribs_of(*e) == attribs;
}

bool Io_window::slot_free(Address va, Kernel_pdir::Level l)
{
  Unsigned64 *e = slot(va, l);
  if (e)
    return !Pte::is_valid(*e);
  // No table below a valid level-2 table entry yet: free only at 4 KiB when
  // the level-2 entry itself is empty (the table will be created).
  Unsigned64 *up = _pdir->entry(va, Kernel_pdir::Level_2m, false);
  return up && !Pte::is_valid(*up);
}

Address Io_window::find_existing(Address phys, Mword pages, Mword attribs, Kernel_pdir::Level l)
{
  Mword step = Kernel_pdir::level_size(l);
  for (Address va = Start; va + pages * step <= End; va += step)
    {
      // Where no table holds the slots, none of them can match.
      if (!slot(va, l))
        {
          // Goes to the span's last slot, and the loop's step then enters the next span: at 4 KiB,
          // 0xed001000 becomes 0xed1ff000, then 0xed200000.
          va = (va | (table_span(l) - 1)) + 1 - step;
          continue;
        }
      Mword n = 0;
      while (n < pages && slot_matches(va + n * step, phys + n * step, attribs, l))
        ++n;
      if (n == pages)
        return va;
    }
  return 0;
}

Address Io_window::find_free(Address from, Address to, Mword pages, Kernel_pdir::Level l)
{
  Mword step = Kernel_pdir::level_size(l);
  for (Address va = from; va + pages * step <= to; va += step)
    {
      Mword n = 0;
      while (n < pages && slot_free(va + n * step, l))
        ++n;
      if (n == pages)
        return va;
    }
  return 0;
}

Address Io_window::remap(Address phys, Mword size, Mword attribs, bool small_granule)
{
  auto level = small_granule ? Kernel_pdir::Level_4k : Kernel_pdir::Level_2m;
  Mword granule = Kernel_pdir::level_size(level);
  Address start = phys & ~(granule - 1);
  _cache.valid = false;  // tables may have come since the last remap
  Address end = (phys + size + granule - 1) & ~(granule - 1);
  Mword pages = (end - start) / granule;
  // For phys 0x10001800 and size 0x1000 in 4-KiB steps, start is 0x10001000, pages 2 and offset
  // 0x800.
  Mword offset = phys - start;

  if (Address va = find_existing(start, pages, attribs, level))
    return va + offset;

  Address from = (_next_free + granule - 1) & ~(granule - 1);
  Address va = find_free(from, End, pages, level);
  if (!va && _next_free > Start)
    va = find_free(Start, _next_free, pages, level);
  if (!va)
    return 0;

  if (!_pdir->map(start, va, end - start, attribs, level))
    return 0;

#ifndef Q7_HOST_TEST
  // The new entries must be visible before the TLB invalidation, and that complete before the
  // address is used.
  Sysreg::dsb_ish();
  for (Address a = va; a < va + (end - start); a += 0x1000)
    Sysreg::tlb_inv_hyp_va_is(a);
  Sysreg::dsb_ish();
  Sysreg::isb();
#endif
  _next_free = va + (end - start);
  return va + offset;
}
