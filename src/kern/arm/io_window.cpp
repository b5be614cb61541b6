#include "kern/arm/io_window.h"

#include "kern/arm/pte.h"
#include "kern/arm/sysreg.h"

bool Io_window::slot_matches(Address va, Address phys, Mword attribs, Kernel_pdir::Level l)
{
  Unsigned64 *e = _pdir->entry(va, l, false);
  if (!e || !Pte::is_valid(*e))
    return false;
  bool is_leaf = (l == Kernel_pdir::Level_4k) == bool(*e & Pte::Table_or_page);
  return is_leaf && Pte::output_address(*e) == phys && Pte::attribs_of(*e) == attribs;
}

bool Io_window::slot_free(Address va, Kernel_pdir::Level l)
{
  Unsigned64 *e = _pdir->entry(va, l, false);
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
  Address end = (phys + size + granule - 1) & ~(granule - 1);
  Mword pages = (end - start) / granule;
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
  Sysreg::dsb_ish();
  for (Address a = va; a < va + (end - start); a += 0x1000)
    Sysreg::tlb_inv_hyp_va_is(a);
  Sysreg::dsb_ish();
  Sysreg::isb();
#endif
  _next_free = va + (end - start);
  return va + offset;
}
