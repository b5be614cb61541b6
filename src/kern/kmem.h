#pragma once
// Kernel-memory address translation: the physical ranges the kernel reaches
// through fixed virtual windows (the image's own 2-MiB region and the heap
// chunks). Other headers add further parts to the namespace.

#include "types/types.h"

namespace Kmem {

enum : Mword
{
  Max_regions = 4,
  No_address = ~0u,  // answer for an address outside every region
};

// The recorded translations, appended in order and never removed.
class Region_table final
{
public:
  // Records [phys, phys + size) at virt; false when size is 0, the table is
  // full or either range overlaps a recorded one.
  bool add(Address phys, Address virt, Mword size);

  // The translation by the region whose range holds the address, or
  // No_address. Regions never overlap, so the search goes from the last
  // one: the heap comes after the kernel image, and page tables and kernel
  // objects lie in it. Inline: every step of a page-table walk asks.
  // The walk goes by pointer and keeps the offset it tested, so that a
  // hit in the last region costs a few instructions.
  Address phys_to_virt(Address phys) const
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
  Address virt_to_phys(Address virt) const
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

private:
  struct Region
  {
    Address phys;
    Address virt;
    Mword last;  // size - 1

  };

  Region _r[Max_regions];
  unsigned _count = 0;
};

// The kernel's one table; inline, as every step of a page-table walk
// translates through it.
extern Region_table region_table;
inline Region_table &regions() { return region_table; }

// 1 when recorded, 0 when refused (see Region_table::add).
inline int add_region(Address phys, Address virt, Mword size)
{ return regions().add(phys, virt, size); }

inline Address phys_to_virt(Address phys) { return regions().phys_to_virt(phys); }
inline Address virt_to_phys(Address virt) { return regions().virt_to_phys(virt); }

}
