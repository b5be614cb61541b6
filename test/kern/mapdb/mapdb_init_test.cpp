// The levels derived from the page sizes told at boot, and the one-time
// construction of the kernel's database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_mapdb_env.h"
#include "kern/mapdb.h"
#include "kern/treemap.h"
#include "kernel_shim.h"

namespace {

struct Levels_case
{
  std::vector<unsigned> sizes;
  // Each order is a level's page shift less that of the smallest page, so shifts 30, 21 and 12
  // give 18, 9 and 0.
  std::vector<Mword> orders;
  char const *printed;
};

TEST(Mapdb_levels, from_page_sizes)
{
  // Levels can be added to the ones told: 12 alone gains 20 above it, and 30 with 12 gains 18
  // between them, while steps of 9 stay as they are.
  Levels_case const cases[] = {
    { { 30, 21, 12 }, { 18, 9, 0 },
      "MDB: use page size: 30\nMDB: use page size: 21\nMDB: use page size: 12\n" },
    { { 12 }, { 8, 0 }, "MDB: use page size: 20\nMDB: use page size: 12\n" },
    { { 21, 12 }, { 9, 0 }, "MDB: use page size: 21\nMDB: use page size: 12\n" },
    { { 30, 12 }, { 18, 6, 0 },
      "MDB: use page size: 30\nMDB: use page size: 18\nMDB: use page size: 12\n" },
  };
  for (auto const &k : cases)
    {
      Mword orders[Mapdb::Max_num_page_sizes] = {};
      testing::internal::CaptureStdout();
      unsigned const n = mapdb_levels(k.sizes.data(), k.sizes.size(), orders);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), k.printed);
      // The returned count includes added levels, so it can exceed the number of sizes passed in:
      // one size gives two orders.
      EXPECT_EQ(std::vector<Mword>(orders, orders + n), k.orders);
    }
}

TEST(Mapdb_levels, an_eighth_level_is_refused)
{
  unsigned const sizes[] = { 31, 30, 29, 28, 27, 26, 25, 12 };
  Mword orders[Mapdb::Max_num_page_sizes];
  testing::internal::CaptureStdout();
  try
    {
      mapdb_levels(sizes, 8, orders);
      FAIL() << "eight levels accepted";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "idx < Max_num_page_sizes");
    }
  // The capture is still open after the throw, and gtest allows just one on stdout at a time.
  testing::internal::GetCapturedStdout();
}

TEST(Mapdb_init, builds_the_kernel_database_once)
{
  // Static, because the database outlives this test and its treemap keeps pointing to root as
  // owner.
  static Fake_mapdb_env env;
  static Mem_space root { true };
  unsigned const sizes[] = { 30, 21, 12 };
  testing::internal::CaptureStdout();
  init_mapdb_mem(&env, &root, sizes, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MDB: use page size: 30\nMDB: use page size: 21\nMDB: use page size: 12\n");

  Treemap *const t = mapdb()->treemap();
  // Four frames of 2^18 pages of 4 KiB, 1 GiB each, span 4 GiB.
  EXPECT_EQ(t->key_end(), 4u);
  EXPECT_EQ(t->page_shift(), 18u);
  EXPECT_EQ(t->owner(), &root);
  // The top order, 18, became the treemap's own page shift, which leaves 9 and 0 for the levels
  // below.
  ASSERT_EQ(t->sub_shifts_num(), 2u);
  EXPECT_EQ(t->sub_shifts()[0], 9u);
  EXPECT_EQ(t->sub_shifts()[1], 0u);
  EXPECT_EQ(root.quota.used(), sizeof(Treemap) + 1024);

  testing::internal::CaptureStdout();
  try
    {
      init_mapdb_mem(&env, &root, sizes, 3);
      FAIL() << "second construction passed";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "!_constructed");
    }
  testing::internal::GetCapturedStdout();
}

}
