#pragma once
// The kernel page directory: the boot stub's level-1 table with its four
// level-2 tables, never replaced. Tables are reached through the memory
// interface so that the logic also runs over host buffers.

#include "types/types.h"

class Kernel_pdir final
{
public:
  // How the directory reaches table pages and gets new ones.
  struct Mem
  {
    virtual Unsigned64 *table_virt(Address phys) = 0;
    // A zero-filled 4-KiB table, or nullptr while no allocator is ready.
    virtual Unsigned64 *alloc_table(Address *phys) = 0;
  };

  enum Level : unsigned { Level_1g = 0, Level_2m = 1, Level_4k = 2 };

  Kernel_pdir(Unsigned64 *l1, Mem *mem) : _l1(l1), _mem(mem) {}

  // Maps [phys, phys + size) at virt with leaf entries of the given level;
  // 1 on success, 0 when a needed table is missing and cannot be created or
  // the walk meets a block where it needs a table.
  int map(Address phys, Address virt, Mword size, Mword attribs, Level level);

  // The entry that maps virt at the given level, or nullptr when a table on
  // the way is missing (or a block stands where a table would be).
  Unsigned64 *entry(Address virt, Level level, bool create);

  // Physical address of virt, or ~0 when unmapped.
  Address virt_to_phys(Address virt);

  static Mword level_size(Level l) { return Mword(1) << level_shift(l); }
  static unsigned level_shift(Level l) { return 30 - 9 * l; }

  // The level-1 table.
  Unsigned64 *l1() const { return _l1; }

  static Kernel_pdir *kdir;

private:
  Unsigned64 *_l1;
  Mem *_mem;
};
