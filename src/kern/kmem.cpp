/*
 * Holds the table behind the kernel's address translation. add checks and appends a region and
 * copies it to _newest, which the inline lookups try first. The searches here run when that test
 * misses.
 */
#include "kern/kmem.h"

namespace Kmem {

Region_table region_table;

namespace {

// Whether the inclusive ranges [a, a + a_last] and [b, b + b_last] meet.
bool overlap(Address a, Mword a_last, Address b, Mword b_last)
{
  // Unsigned differences wrap, so a start below the other range gives a huge value. For a =
  // 0x1000, a_last = 0xfff, b = 0x1800 gives 0x800 and meets; b = 0x2000 gives 0x1000 and does
  // not.
  return b - a <= a_last || a - b <= b_last;
}

}

bool Region_table::add(Address phys, Address virt, Mword size)
{
  if (size == 0 || _count == Max_regions)
    return false;

  // The inclusive length lets a region end at 0xffffffff without the sums below wrapping.
  Mword const last = size - 1;
  if (phys + last < phys || virt + last < virt)
    return false;  // wraps past the end of the address space

  for (unsigned i = 0; i < _count; ++i)
    {
      Region const &r = _r[i];
      if (overlap(phys, last, r.phys, r.last) || overlap(virt, last, r.virt, r.last))
        return false;
    }
  _r[_count++] = Region{phys, virt, last};
  _newest = Newest{phys, virt, size};
  return true;
}

Address Region_table::search_phys(Address phys) const
{
  for (Region const *r = _r + _count; r != _r;)
    {
      --r;
      Address const d = phys - r->phys;
      if (d <= r->last)
        return r->virt + d;
    }
  return No_address;
}

Address Region_table::search_virt(Address virt) const
{
  for (Region const *r = _r + _count; r != _r;)
    {
      --r;
      Address const d = virt - r->virt;
      if (d <= r->last)
        return r->phys + d;
    }
  return No_address;
}

}
