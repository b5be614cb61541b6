// The page pool, the node slab and the pool's growth from the RAM map.

#include "varda0_fixture.h"

#include "request_server.h"

namespace {

using namespace Varda0;
using namespace Varda0_test;

class Pool_slab : public Memory_test
{};

TEST_F(Pool_slab, pool_keeps_pages_in_address_order_and_merges_them)
{
  Page_pool p;
  p.init(arena.page(3));
  p.add_page(arena.page(1));
  p.give_page(arena.page(2));
  EXPECT_EQ(p.total(), 2 * Page_size);
  EXPECT_EQ(p.avail(), 3 * Page_size);
  for (unsigned i : { 1u, 2u, 3u })
    EXPECT_EQ(p.take_page(), arena.page(i));
  EXPECT_EQ(p.take_page(), nullptr);
  EXPECT_EQ(p.avail(), 0u);
  // Pages given back out of order end up as one chunk again.
  p.give_page(arena.page(7));
  p.give_page(arena.page(5));
  p.give_page(arena.page(6));
  EXPECT_EQ(p.avail(), 3 * Page_size);
  EXPECT_EQ(p.take_page(), arena.page(5));
  EXPECT_EQ(p.take_page(), arena.page(6));
  EXPECT_EQ(p.avail(), Page_size);
}

TEST_F(Pool_slab, slab_grows_by_a_page_per_169_nodes_and_keeps_two_empty_pages)
{
  Page_pool p;
  p.init(arena.page(1));
  for (unsigned i = 2; i <= 4; ++i)
    p.add_page(arena.page(i));
  Node_slab s(p);
  std::vector<void *> nodes;
  for (unsigned i = 0; i < 169; ++i)
    nodes.push_back(s.alloc());
  EXPECT_EQ(s.pages(), 1u);
  nodes.push_back(s.alloc());
  EXPECT_EQ(s.pages(), 2u);
  while (nodes.size() < 3 * 169)
    nodes.push_back(s.alloc());
  EXPECT_EQ(s.pages(), 3u);
  EXPECT_EQ(s.used_nodes(), 3 * 169u);
  EXPECT_EQ(p.avail(), Page_size);
  // Every node lies inside a page and no two are the same.
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end());

  for (void *n : nodes)
    s.free(n);
  EXPECT_EQ(s.pages(), 2u);
  EXPECT_EQ(s.empty_pages(), 2u);
  EXPECT_EQ(s.used_nodes(), 0u);
  EXPECT_EQ(p.avail(), 2 * Page_size);

  // A node of another cache's page is left alone.
  Node_slab other(p);
  void *foreign = other.alloc();
  s.free(foreign);
  EXPECT_EQ(s.free_nodes(), 2 * 169u);
  EXPECT_EQ(other.used_nodes(), 1u);
}

TEST_F(Pool_slab, morecore_takes_the_last_page_of_the_highest_free_ram_region)
{
  // RAM: arena pages 2..15; the I/O map gets regions until a change can
  // no longer count on two nodes of the first slab page (168 taken).
  ASSERT_TRUE(ram.add_region(mr(arena.addr(2), arena.addr(15) + Page_size - 1, 0, 7)));
  for (unsigned i = 0; slab.pages() < 2 && i < 400; ++i)
    ASSERT_TRUE(io.add_region(mr(0x10000000 + i * Page_size, 0x10000fff + i * Page_size, 0,
                                    i % 2 ? 6 : 4)));
  EXPECT_EQ(slab.pages(), 2u);
  EXPECT_EQ(pool.total(), 2 * Page_size);
  char want[160];
  snprintf(want, sizeof(want), "VARDA0: morecore: total=8kB avail=4kB: added [2:RWX:%x;%x]\n",
           arena.addr(15), arena.addr(15) + 0xfff);
  EXPECT_EQ(out.text, want);
  EXPECT_EQ(regions(ram), (std::vector<Region>{ { arena.addr(2), arena.addr(14) + 0xfff, 0, 7 } }));

  out.text.clear();
  print_memory_usage(slab, pool);
  EXPECT_EQ(out.text, "VARDA0: Memory usage: a total of 8192 bytes are in the memory pool\n"
                      "  allocated 169 of 338 objects\n"
                      "  these are 4056 of 8112 bytes\n");
}

TEST_F(Pool_slab, morecore_without_free_ram_says_so)
{
  ASSERT_TRUE(ram.add_region(mr(arena.addr(2), arena.addr(2) + Page_size - 1, 4, 7)));
  EXPECT_FALSE(morecore(ram, pool));
  EXPECT_EQ(out.text, "VARDA0: morecore did not find more free memory\n");
}

}
