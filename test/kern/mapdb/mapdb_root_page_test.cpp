// The one-page insert below the root: whatever the frames below the root
// already hold, it leaves the database as the general insert would, with
// every frame lock released, and a failure anywhere leaves nothing behind.

#include "mapdb_fixture.h"

#include "kernel_shim.h"

namespace {

Mword const Sub_level = 28 + 512 * 8 + 12;  // a 512-frame treemap and its node

struct Root_page_case
{
  char const *name;
  Mword before_size;     // what the root pager mapped to b first (0: nothing)
  Mword before_offset;   // its frame number, relative to the new page's 2-MB frame
  unsigned new_levels;   // sub-treemaps the insert builds
};

class Root_page : public Mapdb_fixture, public ::testing::WithParamInterface<Root_page_case>
{
protected:
  Mword const pfn = Ram_pfn + 5;

  Mapping *root_page(Mem_space *to, Mword va)
  {
    Mapdb::Frame f;
    top()->lookup_root(pfn, &root, &f);
    Mapping *const n = f.treemap->insert_root_page(f.frame, to, va, pfn);
    f.clear();
    return n;
  }

  void map_before()
  {
    Root_page_case const &c = GetParam();
    if (c.before_size)
      {
        ASSERT_NE(map(&root, Ram_pfn + c.before_offset, Ram_pfn + c.before_offset, &b, 0x400,
                      c.before_size), nullptr);
      }
  }
};

TEST_P(Root_page, is_a_direct_child_of_the_root)
{
  map_before();
  Mword const root_used = root.quota.used();
  size_t const treemaps = env.treemaps.size();

  Mapping *const n = root_page(&a, 0x10);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->depth(), 0u);
  EXPECT_TRUE(found(&a, pfn, 0x10));
  EXPECT_EQ(a.quota.used(), 12u);
  EXPECT_EQ(root.quota.used() - root_used, GetParam().new_levels * Sub_level);
  EXPECT_EQ(env.treemaps.size() - treemaps, GetParam().new_levels);
  EXPECT_EQ(me.lock_count, 0);
  // A child of the new page hangs below it as below any mapping.
  EXPECT_NE(map(&a, 0x10, pfn, &c, 0x20, Pages_4k), nullptr);
  EXPECT_EQ(relation(&a, pfn, 0x10, &c, pfn, 0x20), 0);
  audit();
}

// The sub-treemap node, the frame array and the record of each level to
// build, and the mapping node itself.
TEST_P(Root_page, a_refused_allocation_leaves_everything_as_before)
{
  map_before();
  Mword const root_used = root.quota.used();
  size_t const treemaps = env.treemaps.size(), mappings = env.mappings.size();
  for (int after = 0; after <= int(GetParam().new_levels); ++after)
    for (int *countdown : { &env.fail_mapping_in, &env.fail_frames_in, &env.fail_treemap_in })
      {
        if (after == int(GetParam().new_levels) && countdown != &env.fail_mapping_in)
          continue;
        *countdown = after;
        EXPECT_EQ(root_page(&a, 0x10), nullptr) << after;
        *countdown = -1;
        EXPECT_EQ(env.mappings.size(), mappings) << after;
        EXPECT_EQ(env.treemaps.size(), treemaps) << after;
        EXPECT_EQ(root.quota.used(), root_used) << after;
        EXPECT_EQ(a.quota.used(), 0u) << after;
        EXPECT_EQ(me.lock_count, 0) << after;
        audit();
      }
}

INSTANTIATE_TEST_SUITE_P(
    Below, Root_page,
    ::testing::Values(Root_page_case { "an_empty_database", 0, 0, 2 },
                      Root_page_case { "the_sub_treemaps_of_a_page_beside", Pages_4k, 1, 0 },
                      Root_page_case { "a_1g_mapping_of_the_frame", Pages_1g, 0, 2 },
                      Root_page_case { "a_2m_mapping_of_the_frame", Pages_2m, 0, 1 }),
    [](auto const &info) { return std::string(info.param.name); });

}
