// Random maps, grants and unmaps among four tasks, small pages and a
// superpage split into them, with the whole state audited after every step:
// every mapping the database holds is in its task's page table at its
// size, every page a task has is in the database, no frame lock is held,
// and every task is charged exactly for its tables and database records.

#include "map_mem_fixture.h"

#include <map>
#include <random>

#include "kernel_shim.h"
#include "kern/kmem.h"
#include "kern/mapdb.h"
#include "kern/treemap.h"
#include "kern/arm/stage2_pte.h"

namespace {

using Map_mem_random = Map_mem_fixture;

enum : Address
{
  Small_base = 0x00001000,  // eight pages every task uses
  Small_pages = 8,
  Super_at = 0x00400000,    // where the superpage goes whole
  Super_phys = 0x80400000,
  Small_phys = 0x80001000,
};

// The database's charges per payer, and its mappings checked against the
// page tables.
struct Db_audit
{
  std::map<Mem_space *, Mword> charges;

  void walk(Treemap *t)
  {
    charges[t->owner()] += Treemap::charge_bytes(t->key_end());
    for (Mword i = 0; i < t->key_end(); ++i)
      for (Mapping *n = t->frame(i)->head; n; n = n->next())
        {
          if (n->is_subtree())
            {
              charges[n->subtree()->owner()] += sizeof(Mapping);
              walk(n->subtree());
              continue;
            }
          charges[n->space()] += sizeof(Mapping);
          Address const virt = Address(n->page() << t->page_shift()) << 12;
          Phys_addr phys;
          Page_order order;
          Mword attr;
          EXPECT_TRUE(n->space()->v_lookup(virt >> 12, &phys, &order, &attr))
              << "a mapping without its entry at " << std::hex << virt;
          EXPECT_EQ(order, t->page_shift() + 12) << "an entry of another size at " << std::hex
                                                  << virt;
        }
  }
};

// The level-2 and level-3 tables a space has.
Mword tables_of(Space *s)
{
  using namespace Stage2_pte;
  auto const below = [](Unsigned64 e) {
    return reinterpret_cast<Unsigned64 *>(Kmem::phys_to_virt(Address(output_address(e))));
  };
  Mword n = 0;
  for (unsigned i = 0; i < Mem_space::L1_entries; ++i)
    if (is_table(s->l1_table()[i]))
      {
        ++n;
        Unsigned64 const *const l2 = below(s->l1_table()[i]);
        for (unsigned j = 0; j < Mem_space::Table_entries; ++j)
          n += is_table(l2[j]);
      }
  return n;
}

TEST_F(Map_mem_random, every_step_leaves_tables_database_and_quotas_in_step)
{
  Space *t[4];
  for (Space *&s : t)
    s = task(4 << 20);
  std::mt19937 rng(11);
  auto pick = [&](unsigned n) { return unsigned(rng() % n); };
  auto small = [&] { return Small_base + pick(Small_pages) * 0x1000; };
  Mword const rights[] = { R, W, X, Rw, Rwx };

  // One random operation; t[] may name the same task twice.
  auto random_op = [&] {
    Space *const a = t[pick(4)], *const b = t[pick(4)];
    switch (pick(7))
      {
      case 0:
        map(root(), mem(Small_phys + pick(Small_pages) * 0x1000, K4), a, mem(small(), K4));
        break;
      case 1:
        map(root(), mem(Super_phys, M2), a, mem(Super_at, M2));
        break;
      case 2:
        map(a, mem(small(), K4, rights[pick(5)]), b, mem(small(), K4));
        break;
      case 3:
        map(a, mem(small(), K4), b, mem(small(), K4), Grant);
        break;
      case 4:
        // Out of the superpage: whole, or one page of it into the small pages.
        if (pick(2))
          map(a, mem(Super_at, M2), b, mem(Super_at, M2), pick(2) ? Mword(Grant) : 0);
        else
          map(a, mem(Super_at, M2), b, mem(small(), K4), 0, Super_at + pick(512) * 0x1000);
        break;
      case 5:
        unmap_mem_fpage(a, mem(small(), K4, rights[pick(5)]), pick(2) ? Mword(Unmap_self) : 0);
        break;
      case 6:
        unmap_mem_fpage(a, mem(Super_at + pick(512) * 0x1000, K4, rights[pick(5)]),
                        pick(2) ? Mword(Unmap_self) : 0);
        break;
      }
  };

  for (unsigned step = 0; step < 400; ++step)
    {
      SCOPED_TRACE(step);
      // The warnings of maps that found nothing or demoted a grant are no failure.
      printed(random_op);

      ASSERT_EQ(me.lock_count, 0) << "a frame lock is still held";
      Db_audit au;
      au.walk(mapdb()->treemap());
      for (Space *s : t)
        {
          EXPECT_EQ(quota_of(s).used(), L1 + tables_of(s) * Table + au.charges[s]);
          for (unsigned i = 0; i < Small_pages; ++i)
            {
              Address const v = Small_base + i * 0x1000;
              EXPECT_EQ(lookup(s, v).present, in_db(s, v)) << std::hex << v;
            }
          EXPECT_EQ(lookup(s, Super_at).present, in_db(s, Super_at));
        }
      if (HasFailure())
        break;
    }
}

}
