// The database's own edge cases, failure paths and the two ordering faults
// (a grant that must move every charge, and crossing joint lookups).

#include "mapdb_fixture.h"

#include "kernel_shim.h"

namespace {

using Mapdb_cases = Mapdb_fixture;

Mword const Sub_charge = 28 + 512 * 8;  // a 512-frame treemap: record and frame array

TEST_F(Mapdb_cases, top_level_has_four_1g_frames_charged_to_the_root_pager)
{
  EXPECT_EQ(top()->key_end(), 4u);
  EXPECT_EQ(top()->page_shift(), 18u);
  EXPECT_EQ(sizeof(Treemap), 28u);
  EXPECT_EQ(root.quota.used(), 28u + 1024u);
}

TEST_F(Mapdb_cases, first_4k_mapping_from_the_root_builds_two_sub_treemaps)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0x10, Pages_4k), nullptr);
  EXPECT_EQ(env.treemaps.size(), 3u);
  EXPECT_EQ(root.quota.used(), 28u + 1024u + 2 * Sub_charge + 2 * 12u);
  EXPECT_EQ(a.quota.used(), 12u);
  Mapdb_audit const au = audit();
  EXPECT_EQ(au.mappings, 1u);
}

TEST_F(Mapdb_cases, depth_255_gets_no_child_and_254_does)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_4k), nullptr);
  for (Mword depth = 1; depth < 255; ++depth)
    ASSERT_NE(map(&a, depth - 1, Ram_pfn, &a, depth, Pages_4k), nullptr) << depth;
  // The chain ends at depth 254: one more child is possible, then none.
  Mapping *const deepest = map(&a, 254, Ram_pfn, &a, 255, Pages_4k);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->depth(), 255u);
  Mword const used = a.quota.used();
  EXPECT_EQ(map(&a, 255, Ram_pfn, &a, 256, Pages_4k), nullptr);
  EXPECT_EQ(a.quota.used(), used);
  audit();
}

TEST_F(Mapdb_cases, root_pager_lookup_always_finds_the_root)
{
  Mapdb::Frame f;
  ASSERT_TRUE(Mapdb::lookup(top(), 0x12345, &root, 0x12345, &f));
  EXPECT_EQ(*f.m, nullptr);
  EXPECT_EQ(f.treemap, top());
  EXPECT_EQ(f.frame, top()->frame(0));
  EXPECT_EQ(f.frame->lock.owner(), &me);
  f.clear();
  EXPECT_EQ(top()->frame(0)->lock.owner(), nullptr);
}

TEST_F(Mapdb_cases, flush_of_a_2m_mapping_over_its_first_page)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_2m), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn, &b, 0, Pages_2m), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn, &c, 0x10, Pages_4k), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn + 1, &c, 0x11, Pages_4k), nullptr);

  flush(&a, 0, Ram_pfn, false, 0, 1);
  EXPECT_TRUE(found(&a, Ram_pfn, 0));
  EXPECT_FALSE(found(&b, Ram_pfn, 0));
  EXPECT_FALSE(found(&c, Ram_pfn, 0x10));
  EXPECT_TRUE(found(&c, Ram_pfn + 1, 0x11));
  EXPECT_EQ(b.quota.used(), 0u);
  EXPECT_EQ(c.quota.used(), 12u);
  audit();
}

// An empty range names no page: nothing below the mapping may go, wherever
// the range sits (at 0 its last page would wrap around to the top).
TEST_F(Mapdb_cases, flush_over_an_empty_range_removes_nothing)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_2m), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn, &b, 0, Pages_2m), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn, &c, 0x10, Pages_4k), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn + 5, &c, 0x15, Pages_4k), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn + 511, &c, 0x20, Pages_4k), nullptr);
  Mword const c_used = c.quota.used();

  for (Mword at : { Mword(0), Mword(5), Mword(6), Mword(511), Mword(512) })
    {
      flush(&a, 0, Ram_pfn, false, at, at);
      EXPECT_TRUE(found(&c, Ram_pfn, 0x10)) << at;
      EXPECT_TRUE(found(&c, Ram_pfn + 5, 0x15)) << at;
      EXPECT_TRUE(found(&c, Ram_pfn + 511, 0x20)) << at;
      EXPECT_EQ(c.quota.used(), c_used) << at;
    }
  // The same-size child is not in the range's business: it goes as always.
  EXPECT_FALSE(found(&b, Ram_pfn, 0));
  audit();
}

TEST_F(Mapdb_cases, grant_moves_every_charge_of_the_sub_treemaps)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_1g), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn + 5, &b, 0x10, Pages_4k), nullptr);
  // a pays for its node, its 2-MB level with its node, and the 4-KB level with its node.
  Mword const owned = 12 + 2 * (Sub_charge + 12);
  EXPECT_EQ(a.quota.used(), owned);

  ASSERT_TRUE(grant(&a, 0, Ram_pfn, &c, 0));
  EXPECT_EQ(a.quota.used(), 0u);
  EXPECT_EQ(c.quota.used(), owned);
  audit();

  flush(&c, 0, Ram_pfn, true, 0, Pages_1g);
  EXPECT_EQ(c.quota.used(), 0u);
  EXPECT_EQ(b.quota.used(), 0u);
  audit();
}

TEST_F(Mapdb_cases, grant_refused_by_the_new_quota_changes_nothing)
{
  Mem_space poor { false, 12 };
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_2m), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn, &b, 0x10, Pages_4k), nullptr);
  Mword const used = a.quota.used();
  EXPECT_FALSE(grant(&a, 0, Ram_pfn, &poor, 0));
  EXPECT_EQ(a.quota.used(), used);
  EXPECT_EQ(poor.quota.used(), 0u);
  EXPECT_TRUE(found(&a, Ram_pfn, 0));
  audit();
}

TEST_F(Mapdb_cases, the_root_pager_neither_receives_nor_is_granted_away)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_4k), nullptr);
  EXPECT_EQ(map(&a, 0, Ram_pfn, &root, 7, Pages_4k), nullptr);
  EXPECT_FALSE(grant(&a, 0, Ram_pfn, &root, 7));
  EXPECT_FALSE(grant(&root, Ram_pfn, Ram_pfn, &b, 7));
  EXPECT_EQ(relation(&a, Ram_pfn, 0, &root, Ram_pfn, Ram_pfn), -1);
  audit();
}

struct Relation_case
{
  char const *name;
  int expect;
};

// Source a (2 MB from the root at 0), b its 4-KB child, c b's child, d an
// unrelated 2-MB mapping of the same frame from the root.
TEST_F(Mapdb_cases, joint_lookup_relations)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_2m), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn + 3, &b, 0x13, Pages_4k), nullptr);
  ASSERT_NE(map(&b, 0x13, Ram_pfn + 3, &c, 0x23, Pages_4k), nullptr);
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &d, 0x200, Pages_2m), nullptr);

  struct
  {
    char const *name;
    Mem_space *src;
    Mword src_pfn, src_va;
    Mem_space *dst;
    Mword dst_pfn, dst_va;
    int expect;
  } const cases[] = {
    { "destination is the source", &a, Ram_pfn, 0, &a, Ram_pfn, 0, 2 },
    { "existing child of the sender", &a, Ram_pfn, 0, &b, Ram_pfn + 3, 0x13, 0 },
    { "grandchild", &a, Ram_pfn, 0, &c, Ram_pfn + 3, 0x23, 1 },
    { "destination is the parent", &b, Ram_pfn + 3, 0x13, &a, Ram_pfn, 0, 2 },
    { "destination is the grandparent", &c, Ram_pfn + 3, 0x23, &a, Ram_pfn, 0, 2 },
    { "unrelated sibling", &a, Ram_pfn, 0, &d, Ram_pfn, 0x200, 1 },
    { "root to its 2-MB child", &root, Ram_pfn, Ram_pfn, &a, Ram_pfn, 0, 0 },
    { "root to a deeper descendant", &root, Ram_pfn, Ram_pfn, &b, Ram_pfn + 3, 0x13, 1 },
    // A small source met in a sub-treemap before a larger destination later in
    // the same frame: the source must not be forgotten.
    { "small source before larger destination", &b, Ram_pfn + 3, 0x13, &d, Ram_pfn, 0x200, 1 },
    { "small destination before larger source", &d, Ram_pfn, 0x200, &c, Ram_pfn + 3, 0x23, 1 },
    { "missing destination", &a, Ram_pfn, 0, &b, Ram_pfn + 3, 0x99, -1 },
    { "missing source", &b, Ram_pfn + 3, 0x99, &a, Ram_pfn, 0, -1 },
  };
  for (auto const &k : cases)
    EXPECT_EQ(relation(k.src, k.src_pfn, k.src_va, k.dst, k.dst_pfn, k.dst_va), k.expect)
      << k.name;
  audit();
}

TEST_F(Mapdb_cases, joint_lookup_needs_empty_results)
{
  Mapdb::Frame sf, df;
  sf.frame = top()->frame(0);
  try
    {
      Mapdb::find_src_and_dst(top(), &a, 0, 0, &b, 0, 0, &sf, &df);
      FAIL() << "a named source frame passed";
    }
  catch (Kernel_assertion const &e)
    {
      EXPECT_EQ(e.expr, "!src_frame->frame");
    }
}

TEST_F(Mapdb_cases, valid_address_covers_the_32_bit_physical_space)
{
  EXPECT_TRUE(db->valid_address(0));
  EXPECT_TRUE(db->valid_address(0xfffff));
  EXPECT_FALSE(db->valid_address(0x100000));
}

// Crossing map operations: each joint lookup takes the frame of lower address
// first, so one that must wait for a frame holds no other frame meanwhile.
TEST_F(Mapdb_cases, crossing_joint_lookups_wait_without_holding_a_frame)
{
  Mword const low = Ram_pfn, high = Ram_pfn + Pages_1g;  // top frames 2 and 3
  ASSERT_NE(map(&root, low, low, &a, 0x10, Pages_4k), nullptr);
  ASSERT_NE(map(&root, high, high, &b, 0x20, Pages_4k), nullptr);

  Context other;
  locks.sched.on_help = [&](Switch_lock *l, Context *owner) {
    locks.sched.run_as(owner, [&] { l->unlock(); });
  };
  struct
  {
    Mem_space *src;
    Mword src_pfn, src_va;
    Mem_space *dst;
    Mword dst_pfn, dst_va;
  } const crossing[] = {
    { &a, low, 0x10, &b, high, 0x20 },
    { &b, high, 0x20, &a, low, 0x10 },
  };
  for (auto const &k : crossing)
    {
      locks.sched.helps.clear();
      locks.sched.run_as(&other, [&] { ASSERT_TRUE(top()->frame(2)->acquire()); });
      EXPECT_EQ(relation(k.src, k.src_pfn, k.src_va, k.dst, k.dst_pfn, k.dst_va), 1);
      ASSERT_EQ(locks.sched.helps.size(), 1u);
      EXPECT_EQ(locks.sched.helps[0].lock, &top()->frame(2)->lock);
      EXPECT_EQ(locks.sched.helps[0].helper_locks, 0) << "waited while holding a frame";
    }
  audit();
}

// Every allocation an insert makes can fail; the database is then as before.
TEST_F(Mapdb_cases, failed_insert_leaves_everything_as_before)
{
  struct
  {
    char const *name;
    int *countdown;
    int after;
  } const failures[] = {
    { "first sub-treemap node", &env.fail_mapping_in, 0 },
    { "first frame array", &env.fail_frames_in, 0 },
    { "first treemap record", &env.fail_treemap_in, 0 },
    { "second sub-treemap node", &env.fail_mapping_in, 1 },
    { "second frame array", &env.fail_frames_in, 1 },
    { "second treemap record", &env.fail_treemap_in, 1 },
    { "the mapping node", &env.fail_mapping_in, 2 },
  };
  for (auto const &f : failures)
    {
      *f.countdown = f.after;
      EXPECT_EQ(map(&root, Ram_pfn, Ram_pfn, &a, 0x10, Pages_4k), nullptr) << f.name;
      *f.countdown = -1;
      EXPECT_EQ(env.mappings.size(), 0u) << f.name;
      EXPECT_EQ(env.treemaps.size(), 1u) << f.name;
      EXPECT_EQ(root.quota.used(), 28u + 1024u) << f.name;
      EXPECT_EQ(a.quota.used(), 0u) << f.name;
      audit();
    }
}

TEST_F(Mapdb_cases, quota_refusals_leave_everything_as_before)
{
  Mem_space poor_parent { false, 12 }, poor { false, 11 };
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &poor_parent, 0, Pages_2m), nullptr);
  size_t const treemaps = env.treemaps.size();
  Mword const root_used = root.quota.used();
  // The parent cannot pay for a sub-treemap, the receiver not for its node.
  EXPECT_EQ(map(&poor_parent, 0, Ram_pfn, &a, 0x10, Pages_4k), nullptr);
  EXPECT_EQ(map(&root, Ram_pfn, Ram_pfn, &poor, 0x10, Pages_4k), nullptr);
  EXPECT_EQ(poor_parent.quota.used(), 12u);
  EXPECT_EQ(poor.quota.used(), 0u);
  EXPECT_EQ(env.treemaps.size(), treemaps);
  EXPECT_EQ(root.quota.used(), root_used);
  audit();
}

// A lookup that meets a frame its caller holds already did not take the
// lock: releasing its result must leave the lock with the outer holder, at
// every level, for the root pager and for the joint lookup alike.
TEST_F(Mapdb_cases, releasing_a_reentered_lookup_keeps_the_outer_holders_lock)
{
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0, Pages_1g), nullptr);
  ASSERT_NE(map(&a, 0, Ram_pfn + Pages_2m, &b, 0x200, Pages_2m), nullptr);
  ASSERT_NE(map(&b, 0x200, Ram_pfn + Pages_2m + 3, &c, 0x10, Pages_4k), nullptr);
  ASSERT_NE(map(&c, 0x10, Ram_pfn + Pages_2m + 3, &d, 0x20, Pages_4k), nullptr);
  struct
  {
    char const *name;
    Mem_space *space;
    Mword pfn, va;
  } const lookups[] = {
    { "1-GB mapping", &a, Ram_pfn, 0 },
    { "2-MB mapping", &b, Ram_pfn + Pages_2m, 0x200 },
    { "4-KB mapping", &c, Ram_pfn + Pages_2m + 3, 0x10 },
    { "root pager", &root, Ram_pfn + 7, Ram_pfn + 7 },
  };
  for (auto const &l : lookups)
    {
      Mapdb::Frame outer, inner;
      ASSERT_TRUE(Mapdb::lookup(top(), l.pfn, l.space, l.va, &outer)) << l.name;
      EXPECT_TRUE(outer.lock_taken) << l.name;
      ASSERT_TRUE(Mapdb::lookup(top(), l.pfn, l.space, l.va, &inner)) << l.name;
      ASSERT_EQ(inner.frame, outer.frame) << l.name;
      EXPECT_FALSE(inner.lock_taken) << l.name;
      inner.clear();
      EXPECT_EQ(outer.frame->lock.owner(), &me) << l.name;

      Treemap_slot *const held = outer.frame;
      outer.clear();
      EXPECT_EQ(held->lock.owner(), nullptr) << l.name;
      EXPECT_EQ(me.lock_count, 0) << l.name;
    }

  // Source and destination in the 4-KB frame the caller holds.
  Mapdb::Frame outer;
  ASSERT_TRUE(Mapdb::lookup(top(), Ram_pfn + Pages_2m + 3, &c, 0x10, &outer));
  EXPECT_EQ(relation(&c, Ram_pfn + Pages_2m + 3, 0x10, &d, Ram_pfn + Pages_2m + 3, 0x20), 0);
  EXPECT_EQ(outer.frame->lock.owner(), &me);
  outer.clear();
  EXPECT_EQ(me.lock_count, 0);
  audit();
}

TEST_F(Mapdb_cases, without_switch_locks_no_frame_is_locked)
{
  switch_locks_enabled = 0;
  ASSERT_NE(map(&root, Ram_pfn, Ram_pfn, &a, 0x10, Pages_4k), nullptr);
  Mapdb::Frame f;
  ASSERT_TRUE(Mapdb::lookup(top(), Ram_pfn, &a, 0x10, &f));
  EXPECT_EQ(f.frame->lock.owner(), nullptr);
  f.clear();
  EXPECT_EQ(me.lock_count, 0);
}

}
