/*
 * Tests a map of address ranges with inclusive ends that stays sorted and merged. Two tests follow
 * hand-made sequences of adds and removes; the third compares thousands of random ones with a
 * bitset. Contents are read back through ranges_of, so order and number of the ranges are checked
 * too.
 */
#include "kern/mem_region_map.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<Address, Address>>;

Ranges ranges_of(Mem_region_map const &m)
{
  Ranges r;
  for (unsigned i = 0; i < m.count(); ++i)
    r.emplace_back(m[i].start, m[i].end);
  return r;
}

TEST(Mem_region_map, AddMergesOverlappingAndTouchingRanges)
{
  Mem_region_map m;
  ASSERT_TRUE(m.add(0x1000, 0x1fff));
  ASSERT_TRUE(m.add(0x4000, 0x4fff));
  ASSERT_TRUE(m.add(0x8000, 0x8fff));
  EXPECT_EQ(ranges_of(m), (Ranges{{0x1000, 0x1fff}, {0x4000, 0x4fff}, {0x8000, 0x8fff}}));
  ASSERT_TRUE(m.add(0x2000, 0x2fff));  // touches the first
  // Starts above 0x3000, so a gap remains to the first range and the two do not merge, while the
  // second range grows downward to 0x3800.
  ASSERT_TRUE(m.add(0x3800, 0x4100));  // overlaps the second
  EXPECT_EQ(ranges_of(m), (Ranges{{0x1000, 0x2fff}, {0x3800, 0x4fff}, {0x8000, 0x8fff}}));
  ASSERT_TRUE(m.add(0x0, 0xffff));     // swallows everything
  EXPECT_EQ(ranges_of(m), (Ranges{{0x0, 0xffff}}));
  ASSERT_TRUE(m.add(0xffff0000, 0xffffffff));
  EXPECT_EQ(ranges_of(m), (Ranges{{0x0, 0xffff}, {0xffff0000, 0xffffffff}}));
}

TEST(Mem_region_map, RemoveCutsAndSplits)
{
  Mem_region_map m;
  ASSERT_TRUE(m.add(0x1000, 0x8fff));
  ASSERT_TRUE(m.remove(0x3000, 0x3fff));
  EXPECT_EQ(ranges_of(m), (Ranges{{0x1000, 0x2fff}, {0x4000, 0x8fff}}));
  ASSERT_TRUE(m.remove(0x0, 0x1fff));
  ASSERT_TRUE(m.remove(0x8000, 0xffffffff));
  EXPECT_EQ(ranges_of(m), (Ranges{{0x2000, 0x2fff}, {0x4000, 0x7fff}}));
  // Trims the end of one range and the start of the next in a single call, leaving 0x2000 to
  // 0x27ff and 0x5000 to 0x7fff.
  ASSERT_TRUE(m.remove(0x2800, 0x4fff));  // cuts across two ranges
  EXPECT_EQ(ranges_of(m), (Ranges{{0x2000, 0x27ff}, {0x5000, 0x7fff}}));
  ASSERT_TRUE(m.remove(0x0, 0xffffffff));
  EXPECT_EQ(m.count(), 0u);
}

// Random adds and removes over a small space against a bit-per-unit model;
// a refused operation must need more than 64 ranges and change nothing.
TEST(Mem_region_map, RandomOperationsAgreeWithAModel)
{
  constexpr unsigned Units = 1024, Unit = 0x1000;
  Mem_region_map m;
  std::bitset<Units> model;
  // The fixed seed makes a failing step reproducible.
  std::mt19937 rng(7);

  // Turns each run of set bits into one range. Bits 2 and 3 alone give 0x2000 to 0x3fff.
  auto model_ranges = [](std::bitset<Units> const &b) {
    Ranges r;
    for (unsigned i = 0; i < Units; ++i)
      if (b[i] && (i == 0 || !b[i - 1]))
        {
          unsigned j = i;
          while (j + 1 < Units && b[j + 1])
            ++j;
          r.emplace_back(i * Unit, (j + 1) * Unit - 1);
        }
    return r;
  };

  unsigned refused = 0;
  for (int step = 0; step < 5000; ++step)
    {
      unsigned const a = rng() % Units;
      // Two steps in three use 1 to 3 units, which breaks the space into many ranges; the third
      // may use up to 40.
      unsigned const len = 1 + rng() % (step % 3 ? 3 : 40);
      unsigned const b = std::min(Units - 1, a + len - 1);
      bool const adding = rng() % 100 < 60;
      std::bitset<Units> next = model;
      for (unsigned i = a; i <= b; ++i)
        next[i] = adding;

      // Taken before the operation, to show that a refusal changed nothing, not even in part.
      Ranges const before = ranges_of(m);
      bool const ok = adding ? m.add(a * Unit, (b + 1) * Unit - 1)
                             : m.remove(a * Unit, (b + 1) * Unit - 1);
      // The model follows only accepted operations; otherwise it would drift away from the map
      // after the first refusal.
      if (ok)
        model = next;
      else
        {
          ++refused;
          EXPECT_GT(model_ranges(next).size(), Mem_region_map::Capacity);
          EXPECT_EQ(ranges_of(m), before);
        }
      ASSERT_EQ(ranges_of(m), model_ranges(model)) << "step " << step;
    }
  // Guards the test itself: without a refusal, the checks in that branch would never have run.
  EXPECT_GT(refused, 0u) << "the sequence never reached the capacity";
}

}
