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
  // No_address. Regions never overlap, so the newest is tried first, with
  // a test of its own: the heap comes after the kernel image, and page
  // tables and kernel objects lie in it. Inline: every step of a
  // page-table walk asks.
  Address phys_to_virt(Address phys) const
  {
    Address const d = phys - _newest.phys;
    if (d < _newest.size)
      return _newest.virt + d;
    return search_phys(phys);
  }
  Address virt_to_phys(Address virt) const
  {
    Address const d = virt - _newest.virt;
    if (d < _newest.size)
      return _newest.phys + d;
    return search_virt(virt);
  }

private:
  struct Region
  {
    Address phys;
    Address virt;
    Mword last;  // size - 1
  };

  // The translations by a search of every region, newest first.
  Address search_phys(Address phys) const;
  Address search_virt(Address virt) const;

  // The newest region once more, by its size: none matches while the
  // table is empty.
  struct Newest
  {
    Address phys = 0;
    Address virt = 0;
    Mword size = 0;
  };

  Region _r[Max_regions];
  unsigned _count = 0;
  Newest _newest;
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
