// 2-MB and 1-GB pages handed out whole, split into 4-KB receive windows, and
// put together again: the small pages go when the superpage is unmapped,
// with every charge the split took, and the superpage maps whole again.

#include "map_mem_fixture.h"

#include "kernel_shim.h"

namespace {

using Map_mem_split = Map_mem_fixture;

struct Superpage
{
  char const *what;
  Address phys;     // the root pager's page
  Address at;       // where the first task has it
  Mword order;
  Address again;    // an aligned place in the second task's free tables
};

Superpage const superpages[] = {
  { "2 MB", 0x80200000, 0x00200000, 21, 0x00800000 },
  { "1 GB", 0x80000000, 0x40000000, 30, 0x80000000 },
};

TEST_F(Map_mem_split, superpages_into_4k_windows_and_back)
{
  for (Superpage const &sp : superpages)
    {
      SCOPED_TRACE(sp.what);
      Space *const a = task(), *const b = task();
      ASSERT_EQ(map(root(), mem(sp.phys, sp.order), a, mem(sp.at, sp.order)), Map_done);
      ASSERT_EQ(lookup(a, sp.at).order, sp.order);
      Mword const a_whole = quota_of(a).used();
      Mword const b_empty = quota_of(b).used();

      Address const size = Address(1) << sp.order;
      Address const offsets[] = { 0, 0x1000, 0x123000, size - 0x1000 };
      for (unsigned i = 0; i < 4; ++i)
        {
          Address const window = 0x00010000 + i * 0x1000;
          ASSERT_EQ(map(a, mem(sp.at, sp.order), b, mem(window, 12), 0, sp.at + offsets[i]),
                    Map_done);
          Looked_up const l = lookup(b, window);
          EXPECT_EQ(l.order, 12u) << i;
          EXPECT_EQ(l.phys, sp.phys + offsets[i]) << i;
          EXPECT_TRUE(in_db(b, window)) << i;
        }
      EXPECT_EQ(quota_of(b).used(), b_empty + 2 * Table + 4 * Node);
      // The small pages hang in sub-treemaps that the first task pays for.
      EXPECT_GT(quota_of(a).used(), a_whole);

      // Revoked through the superpage, without touching the first task's own.
      EXPECT_EQ(unmap_mem_fpage(a, mem(sp.at, sp.order, R), 0), 0u);
      for (unsigned i = 0; i < 4; ++i)
        EXPECT_FALSE(lookup(b, 0x00010000 + i * 0x1000).present) << i;
      EXPECT_EQ(quota_of(b).used(), b_empty + 2 * Table);
      EXPECT_EQ(quota_of(a).used(), a_whole);
      EXPECT_EQ(lookup(a, sp.at).order, sp.order);

      ASSERT_EQ(map(a, mem(sp.at, sp.order), b, mem(sp.again, sp.order)), Map_done);
      Looked_up const whole = lookup(b, sp.again);
      EXPECT_EQ(whole.order, sp.order);
      EXPECT_EQ(whole.phys, sp.phys);
      destroy(a);
      destroy(b);
    }
}

TEST_F(Map_mem_split, a_2m_part_of_a_1g_page_is_one_2m_block)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80000000, G1), a, mem(0x40000000, G1)), Map_done);
  ASSERT_EQ(map(a, mem(0x40000000, G1), b, mem(0x00400000, M2), 0, 0x40a00000), Map_done);
  Looked_up const l = lookup(b, 0x00400000);
  EXPECT_EQ(l.order, 21u);
  EXPECT_EQ(l.phys, 0x80a00000u);
  EXPECT_TRUE(in_db(b, 0x00400000));
}

TEST_F(Map_mem_split, a_misaligned_window_splits_the_superpage)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);
  // A 4-MB window with the 2-MB page placed 2 MB into it is aligned; one
  // whose send base is not 2-MB aligned is rounded: it lands aligned too.
  ASSERT_EQ(map(a, mem(0x00200000, M2), b, mem(0x00400000, 22), 0, 0x00600000), Map_done);
  EXPECT_EQ(lookup(b, 0x00600000).order, 21u);
  EXPECT_EQ(phys_at(b, 0x00600000), 0x80200000u);
  EXPECT_FALSE(lookup(b, 0x00400000).present);
}

}
