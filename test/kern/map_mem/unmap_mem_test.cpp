// Memory unmap: what is revoked from whom, with and without the caller's own
// pages, inside superpages, from the root pager, and task teardown.

#include "map_mem_fixture.h"

#include "kernel_shim.h"

namespace {

using Unmap_mem = Map_mem_fixture;

// The pages form a chain a, b, c. Taking away a right other than read only narrows the derived
// pages, so their database nodes must outlive the call.
TEST_F(Unmap_mem, write_only_revocation_leaves_the_own_page_and_the_database)
{
  Space *const a = task(), *const b = task(), *const c = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00002000, K4)), Map_done);
  ASSERT_EQ(map(b, mem(0x00002000, K4), c, mem(0x00003000, K4)), Map_done);
  // Read after the maps, so both figures include the nodes; an unmap that removed a node would
  // lower them.
  Mword const b_used = quota_of(b).used(), c_used = quota_of(c).used();

  // Without Unmap_self the revocation starts at a's children, and it has to reach c through b.
  EXPECT_EQ(unmap_mem_fpage(a, mem(0x00001000, K4, W), 0), 0u);
  EXPECT_EQ(lookup(a, 0x00001000).attr & Rwx, Rwx);
  EXPECT_EQ(lookup(b, 0x00002000).attr & Rwx, R | X);
  EXPECT_EQ(lookup(c, 0x00003000).attr & Rwx, R | X);
  EXPECT_TRUE(in_db(c, 0x00003000));
  EXPECT_EQ(quota_of(b).used(), b_used);
  EXPECT_EQ(quota_of(c).used(), c_used);

  // Execute alone: the derived pages become execute-never.
  EXPECT_EQ(unmap_mem_fpage(a, mem(0x00001000, K4, X), 0), 0u);
  EXPECT_EQ(lookup(c, 0x00003000).attr & Rwx, R);
}

// a holds one 2-MB mapping, which cannot lose just the 4 KB at 0x205000. With Unmap_self the whole
// mapping goes, and with it every child, wherever in the superpage it was taken from.
TEST_F(Unmap_mem, own_unmap_of_a_page_inside_a_superpage_takes_the_superpage)
{
  Space *const a = task(), *const b = task(), *const c = task();
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);
  ASSERT_EQ(map(a, mem(0x00200000, M2), b, mem(0x00600000, M2)), Map_done);
  // The last argument picks the source page inside the superpage: 0x3ff000 is its final 4 KB, far
  // from the page unmapped below, so c loses its page only if the range was widened to 2 MB.
  ASSERT_EQ(map(a, mem(0x00200000, M2), c, mem(0x00001000, K4), 0, 0x003ff000), Map_done);
  Mword const a_before = quota_of(a).used();

  EXPECT_EQ(unmap_mem_fpage(a, mem(0x00205000, K4, R), Unmap_self), 0u);
  EXPECT_FALSE(lookup(a, 0x00200000).present);
  EXPECT_FALSE(lookup(a, 0x003ff000).present);
  EXPECT_FALSE(lookup(b, 0x00600000).present);
  EXPECT_FALSE(lookup(c, 0x00001000).present);
  EXPECT_FALSE(in_db(a, 0x00200000));
  // The node and the sub-treemap of the 4-KB child are given back.
  EXPECT_LT(quota_of(a).used(), a_before - Node);
}

// Here a keeps its superpage, so the request stays at 4 KB for smaller children. b's two pages
// come from 0x200000 (page 0) and 0x205000 (page 5); only the second overlaps the unmapped range.
TEST_F(Unmap_mem, without_the_own_pages_only_the_range_of_small_children_goes)
{
  Space *const a = task(), *const b = task(), *const c = task();
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);
  ASSERT_EQ(map(a, mem(0x00200000, M2), b, mem(0x00001000, K4), 0, 0x00200000), Map_done);
  ASSERT_EQ(map(a, mem(0x00200000, M2), b, mem(0x00002000, K4), 0, 0x00205000), Map_done);
  ASSERT_EQ(map(a, mem(0x00200000, M2), c, mem(0x00400000, M2)), Map_done);

  EXPECT_EQ(unmap_mem_fpage(a, mem(0x00205000, K4, R), 0), 0u);
  EXPECT_TRUE(lookup(a, 0x00200000).present);
  EXPECT_TRUE(in_db(b, 0x00001000));
  EXPECT_FALSE(lookup(b, 0x00002000).present);
  EXPECT_FALSE(in_db(b, 0x00002000));
  // The 2-MB child holds the page too: it goes whole.
  EXPECT_FALSE(lookup(c, 0x00400000).present);
}

// The root pager's range is given by physical address, and revoking it follows the chain through a
// to b. The neighbouring page at 0x80002000 shows that the range does not spread, and the root
// keeps its own access because Unmap_self is absent.
TEST_F(Unmap_mem, the_root_pager_revokes_a_physical_page_from_everybody)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(root(), mem(0x80002000, K4), a, mem(0x00002000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00007000, K4)), Map_done);

  EXPECT_EQ(unmap_mem_fpage(root(), mem(0x80001000, K4, R), 0), 0u);
  EXPECT_FALSE(lookup(a, 0x00001000).present);
  EXPECT_FALSE(lookup(b, 0x00007000).present);
  EXPECT_TRUE(lookup(a, 0x00002000).present);
  EXPECT_TRUE(lookup(root(), 0x80001000).present);
}

// The mappings differ in size and depth on purpose: a 1-GB page split into a 2-MB child for b and
// a 4-KB grandchild for c, next to a plain 4-KB chain.
TEST_F(Unmap_mem, teardown_removes_every_mapping_and_what_came_of_it)
{
  Space *const a = task(), *const b = task(), *const c = task();
  add_kernel_user_pages(a);
  ASSERT_EQ(map(root(), mem(0x80000000, G1), a, mem(0x40000000, G1)), Map_done);
  ASSERT_EQ(map(root(), mem(0x90001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x40000000, G1), b, mem(0x00200000, M2), 0, 0x40200000), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(b, mem(0x00200000, M2), c, mem(0x00005000, K4), 0, 0x00201000), Map_done);
  // Page tables stay charged after an unmap, so an emptied space does not return to L1 alone. b's
  // 2-MB and 4-KB pages lie in the same gigabyte and need one table for each of the two lower
  // levels; c's single 4-KB page needs the same two.
  Mword const b_empty = L1 + 2 * Table, c_empty = L1 + 2 * Table;

  EXPECT_EQ(unmap_mem_fpage(a, q7_fpage(0xfcf), Unmap_self), 0u);
  EXPECT_FALSE(lookup(a, 0x40000000).present);
  EXPECT_FALSE(lookup(a, 0x00001000).present);
  EXPECT_EQ(quota_of(b).used(), b_empty);
  EXPECT_EQ(quota_of(c).used(), c_empty);
  // The kernel-user pages are not in the database: they stay to the end.
  EXPECT_EQ(phys_at(a, 0xffffe000), 0x80005000u);
  EXPECT_EQ(phys_at(a, 0xfffff000), 0x80777000u);
}

// Order 11 is 2 KB, half of the smallest page. The call still returns 0, and even with Unmap_self
// it must not round up to the 4-KB page around the address.
TEST_F(Unmap_mem, orders_below_one_page_unmap_nothing)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00001000, K4)), Map_done);
  EXPECT_EQ(unmap_mem_fpage(a, mem(0x00001000, 11, R), Unmap_self), 0u);
  EXPECT_TRUE(lookup(a, 0x00001000).present);
  EXPECT_TRUE(lookup(b, 0x00001000).present);
}

}
