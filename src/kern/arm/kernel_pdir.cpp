/*
 * Walks and fills a three-level page table with 1-GiB, 2-MiB and 4-KiB leaves. Both map() and
 * virt_to_phys() descend through entry(): map() lets it create missing tables, the lookup does
 * not. When map() fails midway, the entries and tables it has already written stay in place.
 */
#include "kern/arm/kernel_pdir.h"

#include "kern/arm/pte.h"
#include "kern/arm/sysreg.h"
#include "kern/assert.h"

Kernel_pdir *Kernel_pdir::kdir;

namespace {

enum : unsigned { L1_entries = 4, Entries_per_table = 512 };

unsigned index_at(Address virt, unsigned depth)
{
  // Depth 0 needs no mask, as a 32-bit address has only two bits left there; 0xc0403000 gives the
  // indexes 3, 2 and 3.
  return depth == 0 ? (virt >> 30) : ((virt >> (30 - 9 * depth)) & (Entries_per_table - 1));
}

}

Unsigned64 *Kernel_pdir::entry(Address virt, Level level, bool create)
{
  Unsigned64 *table = _l1;
  for (unsigned depth = 0;; ++depth)
    {
      Unsigned64 *e = &table[index_at(virt, depth)];
      // The entry may still be invalid here, so callers must test it or fill it.
      if (depth == level)
        return e;

      if (!Pte::is_valid(*e))
        {
          Address phys;
          Unsigned64 *fresh = create ? _mem->alloc_table(&phys) : nullptr;
          if (!fresh)
            return nullptr;
          // The zeroed table must be visible before the walker can find it.
          Sysreg::dsb_ishst();
          *e = Pte::table(phys);
          table = fresh;
          continue;
        }
      if (!(*e & Pte::Table_or_page))
        return nullptr;     // a block stands where a table is needed
      table = _mem->table_virt(Pte::output_address(*e));
    }
}

int Kernel_pdir::map(Address phys, Address va, Mword sz, Mword attribs, Level level)
{
  enum : unsigned { Base_shift = 12 };
  Mword const mask = level_size(level) - 1;
  assert(!(va & mask));
  {
    Mword const mask = (level_size(level) - 1) >> Base_shift;
    assert(!((phys >> Base_shift) & mask));
  }
  assert(!(sz & mask));
  Address virt = va;
  Mword size = sz;

  if (level == Level_1g && size < level_size(Level_1g))
    return 1;

  for (Mword off = 0; off < size; off += level_size(level))
    {
      Unsigned64 *e = entry(virt + off, level, true);
      if (!e)
        return 0;
      *e = Pte::leaf(phys + off, attribs, level == Level_4k);
      if (off + level_size(level) < off)
        break;      // the last block of the address space
    }
  return 1;
}

Address Kernel_pdir::virt_to_phys(Address virt)
{
  // Each round walks again from level 1; a valid table entry only leads on to the next level.
  for (unsigned l = Level_1g; l <= Level_4k; ++l)
    {
      Unsigned64 *e = entry(virt, Level(l), false);
      if (!e || !Pte::is_valid(*e))
        return ~Address(0);
      bool leaf = l == Level_4k || !(*e & Pte::Table_or_page);
      if (leaf)
        {
          // For a 2-MiB block the mask is 0x1fffff, so 0xc0212345 keeps the offset 0x12345.
          Mword mask = level_size(Level(l)) - 1;
          return (Pte::output_address(*e) & ~mask) | (virt & mask);
        }
    }
  return ~Address(0);
}
