#include "kern/mapdb.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/mapdb_env.h"
#include "types/static_object.h"

enum : unsigned
{
  Address_bits = 32,  // the physical address space
  Base_page_bits = 12,  // 4 KB, the smallest level
  Max_level_gap = 12,   // levels are at most 2^12 frames apart
  Max_num_page_sizes = Mapdb::Max_num_page_sizes,
};

Static_object<Mapdb> the_mapdb;

// A gap of more than 12 bits between two page sizes gets an intermediate level.
unsigned mapdb_levels(unsigned const *page_size_bits, unsigned count, Mword *orders)
{
  unsigned idx = 0;
  unsigned next = 0;
  for (unsigned a = Address_bits; a > Base_page_bits;)
    {
      // Past the end of the list the base page still needs its level.
      unsigned const o = next < count ? page_size_bits[next] : Base_page_bits;
      unsigned level = o;
      if (o < a && a - o > Max_level_gap)
        level = a - Max_level_gap;
      else
        ++next;

      printf("MDB: use page size: %u\n", level);
      assert(idx < Max_num_page_sizes);
      orders[idx++] = level - Base_page_bits;
      a = level;
    }
  return idx;
}

void init_mapdb_mem(Mapdb_env *env, Mem_space *owner, unsigned const *page_size_bits,
                    unsigned count)
{
  Mapdb_env::install(env);
  Mword orders[Mapdb::Max_num_page_sizes];
  unsigned const levels = mapdb_levels(page_size_bits, count, orders);
  the_mapdb.construct(owner, orders, levels);
}

bool mapdb_ready() { return the_mapdb.constructed(); }
