// The map operations case by case: merging, removal by the root pager's
// own mark, splits, ownership conflicts, aligned allocation, refusals that
// leave the map as it was, and the region text.

#include "varda0_fixture.h"

namespace {

using namespace Varda0;
using namespace Varda0_test;

class Mem_map_ops : public Memory_test
{
protected:
  // One free region [0x80000000, 0x8fffffff] with every right.
  void free_ram() { ASSERT_TRUE(ram.add_region(mr(0x80000000, 0x8fffffff, 0, 7))); }
};

TEST_F(Mem_map_ops, neighbours_of_the_same_owner_and_rights_merge)
{
  ASSERT_TRUE(ram.insert_region(mr(0x80001000, 0x80001fff, 4, 7)));
  ASSERT_TRUE(ram.insert_region(mr(0x80000000, 0x80000fff, 4, 7)));
  ASSERT_TRUE(ram.insert_region(mr(0x80003000, 0x80003fff, 4, 5)));
  ASSERT_TRUE(ram.insert_region(mr(0x80002000, 0x80002fff, 4, 7)));
  EXPECT_EQ(regions(ram), (std::vector<Region>{ { 0x80000000, 0x80002fff, 4, 7 },
                                                { 0x80003000, 0x80003fff, 4, 5 } }));
  EXPECT_EQ(slab.used_nodes(), 2u);
}

TEST_F(Mem_map_ops, the_root_pagers_mark_takes_a_range_out)
{
  free_ram();
  ASSERT_TRUE(ram.reserve_range(mr(0x80100000, 0x801fffff, Owner_self, 7)));
  EXPECT_EQ(regions(ram), (std::vector<Region>{ { 0x80000000, 0x800fffff, 0, 7 },
                                                { 0x80200000, 0x8fffffff, 0, 7 } }));
  ASSERT_TRUE(ram.add_region(mr(0x80000000, 0x8fffffff, Owner_self, 7)));
  EXPECT_EQ(regions(ram), std::vector<Region>{});
  EXPECT_EQ(slab.used_nodes(), 0u);
}

TEST_F(Mem_map_ops, set_owner_splits_and_refuses_other_owners)
{
  free_ram();
  Mem_region const page = mr(0x80005000, 0x80005fff, 4, 7);
  ASSERT_TRUE(ram.set_owner(ram.find_region(page, false), page));
  std::vector<Region> const split = { { 0x80000000, 0x80004fff, 0, 7 },
                                      { 0x80005000, 0x80005fff, 4, 7 },
                                      { 0x80006000, 0x8fffffff, 0, 7 } };
  EXPECT_EQ(regions(ram), split);

  Mem_region const other = mr(0x80005000, 0x80005fff, 5, 7);
  EXPECT_FALSE(ram.set_owner(ram.find_region(other, false), other));
  EXPECT_TRUE(ram.set_owner(ram.find_region(page, false), page));
  EXPECT_EQ(regions(ram), split);
  // A range that is not inside the region is refused.
  Mem_region const wide = mr(0x80004000, 0x80005fff, 4, 7);
  EXPECT_FALSE(ram.set_owner(ram.find_region(page, false), wide));
  EXPECT_EQ(regions(ram), split);
}

TEST_F(Mem_map_ops, aligned_allocation_takes_the_lowest_aligned_free_block)
{
  ASSERT_TRUE(ram.add_region(mr(0x80001000, 0x8fffffff, 0, 7)));
  EXPECT_EQ(ram.alloc_aligned(0x100000, 4), 0x80100000u);
  EXPECT_EQ(ram.alloc_aligned(0x1000, 4), 0x80001000u);
  EXPECT_EQ(ram.alloc_aligned(0x1000, 12), 0x80002000u);
  EXPECT_EQ(ram.alloc_aligned(0x100000, 4), 0x80200000u);
  EXPECT_EQ(ram.alloc_aligned(0x80000000, 4), Mem_map::No_address);
  EXPECT_EQ(regions(ram), (std::vector<Region>{ { 0x80001000, 0x80001fff, 4, 7 },
                                                { 0x80002000, 0x80002fff, 12, 7 },
                                                { 0x80003000, 0x800fffff, 0, 7 },
                                                { 0x80100000, 0x802fffff, 4, 7 },
                                                { 0x80300000, 0x8fffffff, 0, 7 } }));
}

TEST_F(Mem_map_ops, reserve_over_free_and_own_regions_and_refusal_with_nothing_changed)
{
  free_ram();
  ASSERT_TRUE(ram.reserve_range(mr(0x80010000, 0x8001ffff, 4, 7)));
  // Half free, half the same owner's.
  ASSERT_TRUE(ram.reserve_range(mr(0x80008000, 0x80017fff, 4, 7)));
  std::vector<Region> const before = { { 0x80000000, 0x80007fff, 0, 7 },
                                       { 0x80008000, 0x8001ffff, 4, 7 },
                                       { 0x80020000, 0x8fffffff, 0, 7 } };
  EXPECT_EQ(regions(ram), before);
  // Free pages first, then another owner's: refused, and the free part
  // is still free.
  EXPECT_FALSE(ram.reserve_range(mr(0x80004000, 0x8000bfff, 12, 7)));
  EXPECT_FALSE(ram.reserve_range(mr(0x80004000, 0x8000bfff, Owner_self, 7)));
  EXPECT_EQ(regions(ram), before);
  // An inverted range.
  EXPECT_FALSE(ram.reserve_range(mr(0x80005000, 0x80004fff, 4, 7)));
  EXPECT_FALSE(ram.add_region(mr(0x80005000, 0x80004fff, 4, 7)));
  EXPECT_EQ(regions(ram), before);
}

TEST_F(Mem_map_ops, own_memory_is_allocated_again_with_its_rights)
{
  free_ram();
  ASSERT_TRUE(ram.reserve_range(mr(0x80800000, 0x80803fff, 4, 5)));
  unsigned rights = 0;
  EXPECT_EQ(ram.alloc_range(mr(0x80801000, 0x80801fff, 4, 7), &rights), 0x80801000u);
  EXPECT_EQ(rights, 5u);
  EXPECT_EQ(ram.alloc_range(mr(0x80801000, 0x80801fff, 12, 7), &rights), Mem_map::No_address);
  // A range over two regions.
  EXPECT_EQ(ram.alloc_range(mr(0x807ff000, 0x80800fff, 4, 7), &rights), Mem_map::No_address);
  EXPECT_FALSE(ram.alloc_page_for_owner(mr(0x80802000, 0x80802fff, 4, 6), &rights));
  EXPECT_TRUE(ram.alloc_page_for_owner(mr(0x80802000, 0x80802fff, 4, 4), &rights));
  EXPECT_EQ(rights, 5u);
  EXPECT_EQ(regions(ram), (std::vector<Region>{ { 0x80000000, 0x807fffff, 0, 7 },
                                                { 0x80800000, 0x80803fff, 4, 5 },
                                                { 0x80804000, 0x8fffffff, 0, 7 } }));
}

TEST_F(Mem_map_ops, without_nodes_a_change_is_refused_whole)
{
  Page_pool empty;
  Node_slab none(empty);
  Mem_map m(none);
  EXPECT_FALSE(m.add_region(mr(0x80000000, 0x8fffffff, 0, 7)));
  EXPECT_FALSE(m.reserve_range(mr(0x80000000, 0x8fffffff, 4, 7)));
  EXPECT_EQ(m.alloc_aligned(0x1000, 4), Mem_map::No_address);
  EXPECT_EQ(regions(m), std::vector<Region>{});
  EXPECT_EQ(out.text, "VARDA0: Out of memory\nVARDA0: Out of memory\nVARDA0: Out of memory\n");
}

// A slab of one page without a map to grow from, every node of it taken:
// a page the owner has already needs none, a free page is refused whole.
TEST_F(Mem_map_ops, a_page_of_the_owners_region_needs_no_spare_node)
{
  Page_pool one;
  one.init(arena.page(1));
  Node_slab nodes(one);
  Mem_map m(nodes);
  ASSERT_TRUE(m.insert_region(mr(0x80000000, 0x80007fff, 4, 5)));
  ASSERT_TRUE(m.insert_region(mr(0x80008000, 0x8000ffff, 0, 7)));
  while (nodes.alloc())
    ;
  unsigned rights = 0;
  EXPECT_TRUE(m.alloc_page_for_owner(mr(0x80003000, 0x80003fff, 4, 4), &rights));
  EXPECT_EQ(rights, 5u);
  EXPECT_FALSE(m.alloc_page_for_owner(mr(0x80003000, 0x80003fff, 4, 6), &rights));
  EXPECT_FALSE(m.alloc_page_for_owner(mr(0x80009000, 0x80009fff, 4, 4), &rights));
  EXPECT_EQ(regions(m), (std::vector<Region>{ { 0x80000000, 0x80007fff, 4, 5 },
                                              { 0x80008000, 0x8000ffff, 0, 7 } }));
  EXPECT_EQ(out.text, "VARDA0: Out of memory\n");
}

// One free node and an empty pool: the fault's reservation grows the slab,
// and the pool's growth takes the highest free page of RAM, the very page
// the fault is on. The fault then finds it the root pager's and is
// refused, the map whole; the free page below it is still served.
TEST_F(Mem_map_ops, a_fault_on_the_page_the_slab_grows_into_is_refused_with_the_map_intact)
{
  struct Case
  {
    char const *name;
    unsigned free_pages;  // of the highest free region, which ends at page 15
  };
  for (Case const c : { Case{ "a region of one page", 1 }, Case{ "a region of three pages", 3 } })
    {
      SCOPED_TRACE(c.name);
      Page_pool pool_of_one;
      pool_of_one.init(arena.page(1));
      Node_slab nodes(pool_of_one);
      Mem_map m(nodes);
      nodes.set_morecore_map(&m);
      unsigned const low_end = 15 - c.free_pages;
      ASSERT_TRUE(m.add_region(mr(arena.addr(2), arena.addr(low_end) - 1, 0, 7)));
      ASSERT_TRUE(m.add_region(mr(arena.addr(low_end), arena.addr(low_end) + 0xfff, 4, 7)));
      ASSERT_TRUE(m.add_region(mr(arena.addr(low_end + 1), arena.addr(15) + 0xfff, 0, 7)));
      while (nodes.free_nodes() > 1)
        ASSERT_TRUE(nodes.alloc());
      ASSERT_EQ(pool_of_one.avail(), 0u);

      unsigned rights = 0;
      EXPECT_FALSE(m.alloc_page_for_owner(mr(arena.addr(15), arena.addr(15) + 0xfff, 4, 7), &rights));
      std::vector<Region> want = { { arena.addr(2), arena.addr(low_end) - 1, 0, 7 },
                                   { arena.addr(low_end), arena.addr(low_end) + 0xfff, 4, 7 } };
      if (c.free_pages > 1)
        want.push_back({ arena.addr(low_end + 1), arena.addr(15) - 1, 0, 7 });
      EXPECT_EQ(regions(m), want);

      EXPECT_TRUE(m.alloc_page_for_owner(mr(arena.addr(3), arena.addr(3) + 0xfff, 5, 7), &rights));
      EXPECT_EQ(rights, 7u);
    }
}

TEST_F(Mem_map_ops, region_text_keeps_the_stream_base)
{
  String_stream s;
  print_region(s, mr(0x80000000, 0x8fffffff, 4, 7));
  s << " ";
  print_region(s, mr(0x2000, 0x2fff, 12, Right_r));
  s << " " << 12 << Q7::hex << " ";
  print_region(s, mr(0x02000000, 0x0200ffff, 12, Rights_rw));
  s << " " << 12;
  EXPECT_EQ(s.text, "[4:RWX:80000000;8fffffff] [12:R--:2000;2fff] 12 [c:RW-:2000000;200ffff] c");
}

TEST_F(Mem_map_ops, dump_lists_every_region_in_address_order)
{
  free_ram();
  ASSERT_TRUE(ram.reserve_range(mr(0x80400000, 0x804fffff, 4, 5)));
  ram.dump(out);
  EXPECT_EQ(out.text, "[0:RWX:80000000;803fffff]\n[4:R-X:80400000;804fffff]\n[0:RWX:80500000;8fffffff]\n");
}

TEST_F(Mem_map_ops, an_inconsistent_map_is_dumped_and_ends_the_root_pager)
{
  std::string logged;
  k.objects[5] = [&logged](Fake::Call const &c, q7_utcb *) {
    logged += std::string(reinterpret_cast<char const *>(&c.utcb.mr[2]), c.mr(1));
    return Fake::Reply{};
  };
  // Inserted in this order, 0x80007000 is the root, 0x80005000 its lower
  // child over 0x80003000, 0x80009000 its higher one.
  for (q7_umword_t page : { 0x80007000u, 0x80005000u, 0x80009000u, 0x80003000u })
    ASSERT_TRUE(ram.insert_region(mr(page, page + 0xfff, 0, 7)));
  // The child reaches over the root: the merge of a new page between
  // 0x80003000 and the child removes the root instead of the child.
  ram.find_region(mr(0x80005000, 0x80005fff, 0, 0), false)->region.end = 0x80007fff;
  EXPECT_THROW(ram.insert_region(mr(0x80004000, 0x80004fff, 0, 7)), Fake::Blocked_forever);
  // The dump shows the map as the failed removal left it.
  EXPECT_EQ(out.text, "err=-2 dump:\n[0:RWX:80003000;80003fff]\n[0:RWX:80005000;80007fff]\n"
                      "[0:RWX:80009000;80009fff]\n");
  EXPECT_EQ(logged, "varda0/server/src/mem_man:71: Assertion \"!\"BUG\"\" failed.\n");
}

TEST_F(Mem_map_ops, the_first_and_the_last_page_of_the_address_space)
{
  ASSERT_TRUE(io.add_region(mr(0, 0xffffffff, 0, 6)));
  unsigned rights = 0;
  EXPECT_EQ(io.alloc_range(mr(0xfffff000, 0xffffffff, 12, 6), &rights), 0xfffff000u);
  EXPECT_EQ(io.alloc_range(mr(0, 0xfff, 12, 6), &rights), 0u);
  EXPECT_EQ(regions(io), (std::vector<Region>{ { 0, 0xfff, 12, 6 },
                                               { 0x1000, 0xffffefff, 0, 6 },
                                               { 0xfffff000, 0xffffffff, 12, 6 } }));
  // Blocks of 1 GiB: the last one would end in the last page, which is
  // taken, and nothing is found past the top.
  EXPECT_EQ(io.alloc_aligned(0x80000000, 4), Mem_map::No_address);
  EXPECT_EQ(io.alloc_aligned(0x40000000, 4), 0x40000000u);
  EXPECT_EQ(io.alloc_aligned(0x40000000, 4), 0x80000000u);
  EXPECT_EQ(io.alloc_aligned(0x40000000, 4), Mem_map::No_address);
  EXPECT_FALSE(io.reserve_range(mr(0, 0xffffffff, Owner_self, 7)));
  ASSERT_TRUE(io.add_region(mr(0, 0xffffffff, Owner_self, 7)));
  EXPECT_EQ(regions(io), std::vector<Region>{});
}

}
