#include "kern/buddy_alloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel_shim.h"

// Reads the free lists as (address, order) pairs.
struct Buddy_alloc_inspector
{
  static std::map<Address, unsigned> free_blocks(Buddy_alloc const &b)
  {
    std::map<Address, unsigned> m;
    for (unsigned i = 0; i < Buddy_alloc::Num_orders; ++i)
      for (auto const *f = b._free[i]; f; f = f->next)
        {
          EXPECT_EQ(f->order, i);
          EXPECT_TRUE(m.emplace(reinterpret_cast<Address>(f), i).second);
        }
    return m;
  }

  // Every free list from its head, as offsets from base: a renewed heap
  // need not come back at the same address.
  static std::vector<std::vector<Address>> lists(Buddy_alloc const &b, Address base)
  {
    std::vector<std::vector<Address>> l(Buddy_alloc::Num_orders);
    for (unsigned i = 0; i < Buddy_alloc::Num_orders; ++i)
      for (auto const *f = b._free[i]; f; f = f->next)
        l[i].push_back(reinterpret_cast<Address>(f) - base);
    return l;
  }
};

namespace {

constexpr Mword Heap_size = 3 * Buddy_alloc::Max_size + Buddy_alloc::Max_size / 2;
constexpr Mword Granules = Heap_size / Buddy_alloc::Min_size;
constexpr Mword Reserved_granules = 2;  // the first two KiB are never fed

Mword block_size(unsigned order) { return Buddy_alloc::Min_size << order; }

// A simple buddy system over a map of free blocks: what the allocator must
// agree with after every step.
struct Model
{
  std::map<Address, unsigned> free;

  // Checks that r is a block the allocator may hand out for order k and
  // takes it from the model.
  void take(Address r, unsigned k)
  {
    auto it = free.find(r);
    ASSERT_NE(it, free.end()) << "block handed out that is not the start of a free block";
    unsigned m = it->second;
    ASSERT_GE(m, k);
    for (auto const &f : free)
      ASSERT_FALSE(f.second >= k && f.second < m) << "a smaller fitting block was free";
    free.erase(it);
    for (unsigned j = k; j < m; ++j)
      free.emplace(r + block_size(j), j);
  }

  // Returns true when no free block of order k or above exists.
  bool nothing_fits(unsigned k) const
  {
    for (auto const &f : free)
      if (f.second >= k)
        return false;
    return true;
  }

  // Frees a block and merges it the canonical way.
  void give(Address a, unsigned k)
  {
    while (k < Buddy_alloc::Max_order)
      {
        auto it = free.find(a ^ block_size(k));
        if (it == free.end() || it->second != k)
          break;
        free.erase(it);
        a &= ~block_size(k);
        ++k;
      }
    free.emplace(a, k);
  }
};

struct Buddy_test : testing::Test
{
  void SetUp() override { make_heap(); }
  void TearDown() override { std::free(heap); }

  // An empty allocator over a fresh heap, for the next case of a test.
  void renew()
  {
    std::free(heap);
    make_heap();
  }

  void make_heap()
  {
    // The size of an aligned allocation is a multiple of its alignment.
    heap = static_cast<char *>(std::aligned_alloc(Buddy_alloc::Max_size, 4 * Buddy_alloc::Max_size));
    base = reinterpret_cast<Address>(heap);
    map.assign((Granules + 32) / 32, 0);
    buddy.init(base, map.data(), Granules);
  }

  // Frees every granule but the reserved ones, in ascending order, as the
  // boot does; returns the model of the result.
  Model feed()
  {
    Model m;
    for (Mword g = Reserved_granules; g < Granules; ++g)
      {
        buddy.free(heap + g * Buddy_alloc::Min_size, Buddy_alloc::Min_size);
        m.give(base + g * Buddy_alloc::Min_size, 0);
      }
    return m;
  }

  char *heap;
  Address base;
  std::vector<Mword> map;
  Buddy_alloc buddy;
};

TEST(Buddy_order, SizeToOrderTable)
{
  struct { Mword size; unsigned order; } const cases[] = {
    {1, 0}, {8, 0}, {1024, 0}, {1025, 1}, {2048, 1}, {2049, 2}, {4096, 2},
    {4097, 3}, {65536, 6}, {0x80000, 9}, {0x80001, 10}, {0x100000, 10}, {0x100001, 11},
    {0xffffffff, 11},
  };
  for (auto const &c : cases)
    EXPECT_EQ(Buddy_alloc::order_of(c.size), c.order) << "size " << c.size;
}

TEST_F(Buddy_test, FeedingGranulesMergesThemIntoTheLargestBlocks)
{
  Model m = feed();
  std::map<Address, unsigned> expected;
  for (unsigned k = 1; k < Buddy_alloc::Max_order; ++k)
    expected.emplace(base + block_size(k), k);
  expected.emplace(base + Buddy_alloc::Max_size, Buddy_alloc::Max_order);
  expected.emplace(base + 2 * Buddy_alloc::Max_size, Buddy_alloc::Max_order);
  expected.emplace(base + 3 * Buddy_alloc::Max_size, Buddy_alloc::Max_order - 1);  // the half MiB at the end
  EXPECT_EQ(m.free, expected);
  EXPECT_EQ(Buddy_alloc_inspector::free_blocks(buddy), expected);
  EXPECT_EQ(buddy.avail(), Heap_size - Reserved_granules * Buddy_alloc::Min_size);
}

constexpr Mword Kib = 1024;
constexpr Mword Mib = 1024 * Kib;

// Ranges as the boot feeds them: the largest aligned blocks, split at both
// unaligned ends.
TEST_F(Buddy_test, FeedingARangeGivesTheLargestAlignedBlocks)
{
  struct Block { Mword offset; unsigned order; };
  struct
  {
    char const *name;
    Mword offset, length;
    std::vector<Block> blocks;
  } const cases[] = {
    {"unaligned at both ends", 3 * Kib, 3 * Mib + 2 * Kib,
     {{3 * Kib, 0}, {4 * Kib, 2}, {8 * Kib, 3}, {16 * Kib, 4}, {32 * Kib, 5}, {64 * Kib, 6},
      {128 * Kib, 7}, {256 * Kib, 8}, {512 * Kib, 9}, {Mib, 10}, {2 * Mib, 10},
      {3 * Mib, 2}, {3 * Mib + 4 * Kib, 0}}},
    {"whole MiBs stay separate blocks", Mib, 2 * Mib, {{Mib, 10}, {2 * Mib, 10}}},
    {"the whole heap", 0, Heap_size, {{0, 10}, {Mib, 10}, {2 * Mib, 10}, {3 * Mib, 9}}},
    {"one granule", 5 * Kib, Kib, {{5 * Kib, 0}}},
    {"shorter than a granule", 5 * Kib, Kib - 1, {}},
  };
  for (auto const &c : cases)
    {
      renew();
      buddy.free_range(base + c.offset, c.length);
      std::map<Address, unsigned> expected;
      for (Block const &b : c.blocks)
        expected.emplace(base + b.offset, b.order);
      EXPECT_EQ(Buddy_alloc_inspector::free_blocks(buddy), expected) << c.name;
    }
}

// Feeding in blocks must leave the allocator exactly as feeding every
// granule does, down to the order of each list (which block alloc takes
// first), also when a range merges with free memory beside it.
TEST_F(Buddy_test, FeedingARangeMatchesFeedingEveryGranule)
{
  struct Range { Mword offset, length; };
  std::vector<std::vector<Range>> const feeds = {
    {{3 * Kib, 3 * Mib + 2 * Kib}},
    {{0, Heap_size}},
    {{2 * Kib, 126 * Kib}, {128 * Kib, Mib + 3 * Kib}},  // the second completes the first's buddies
    {{Mib + 4 * Kib, 8 * Kib}, {Kib, Mib + 3 * Kib}},    // a lower range after a higher one
  };
  for (auto const &ranges : feeds)
    {
      renew();
      for (Range const &r : ranges)
        for (Mword off = 0; off < r.length; off += Kib)
          buddy.free(heap + r.offset + off, Kib);
      auto const by_granule = Buddy_alloc_inspector::lists(buddy, base);

      renew();
      for (Range const &r : ranges)
        buddy.free_range(base + r.offset, r.length);
      EXPECT_EQ(Buddy_alloc_inspector::lists(buddy, base), by_granule)
          << "first range at " << ranges[0].offset;
    }
}

TEST_F(Buddy_test, SplitTwoKiBBlockMergesBackInEitherOrder)
{
  for (bool lower_first : {true, false})
    {
      renew();
      buddy.free(heap, 2048);  // one lone 2-KiB block
      char *lo = static_cast<char *>(buddy.alloc(1024));
      char *hi = static_cast<char *>(buddy.alloc(1024));
      ASSERT_EQ(lo, heap);
      ASSERT_EQ(hi, heap + 1024);
      EXPECT_EQ(buddy.alloc(8), nullptr);
      buddy.free(lower_first ? lo : hi, 1024);
      buddy.free(lower_first ? hi : lo, 1024);
      std::map<Address, unsigned> one_block{{base, 1}};
      EXPECT_EQ(Buddy_alloc_inspector::free_blocks(buddy), one_block);
    }
}

TEST_F(Buddy_test, MergingStopsAtABuddyOfAnotherOrder)
{
  buddy.free(heap + 4096, 4096);  // order 2 at 4 KiB
  buddy.free(heap + 2048, 1024);  // order 0 at 2 KiB: its buddy at 3 KiB is not free
  buddy.free(heap + 3072, 1024);  // merges with 2 KiB into order 1, whose buddy at 0 is not free
  std::map<Address, unsigned> expected{{base + 2048, 1}, {base + 4096, 2}};
  EXPECT_EQ(Buddy_alloc_inspector::free_blocks(buddy), expected);
}

TEST_F(Buddy_test, WrongFreesAreCaught)
{
  feed();
  void *b = buddy.alloc(4096);
  buddy.free(b, 4096);
  try
    {
      buddy.free(b, 4096);
      FAIL() << "second free accepted";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "!_free_map[(reinterpret_cast<unsigned long>(block) - _base) / Min_size]");
    }
  try
    {
      buddy.free(heap - 1024, 1024);
      FAIL() << "block below the base accepted";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "reinterpret_cast<unsigned long>(block) >= _base");
    }
  EXPECT_THROW(buddy.free(heap + Heap_size, 1024), Kernel_assertion);
}

TEST_F(Buddy_test, LargeRequests)
{
  feed();
  EXPECT_EQ(buddy.alloc(Buddy_alloc::Max_size + 1), nullptr);
  void *m = buddy.alloc(Buddy_alloc::Max_size);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(reinterpret_cast<Address>(m) % Buddy_alloc::Max_size, 0u);
}

// Random allocations and frees: every answer agrees with the model, blocks
// never overlap, free plus allocated bytes stay constant, and once everything
// is back the lists are exactly those after feeding.
TEST_F(Buddy_test, RandomSequencesAgreeWithTheModel)
{
  Model m = feed();
  auto const initial = m.free;
  Mword const total = buddy.avail();

  std::mt19937 rng(12345);
  std::map<Address, Mword> held;  // address -> requested size
  Mword held_bytes = 0;
  int failures = 0;
  size_t max_held = 0;
  for (int step = 0; step < 20000; ++step)
    {
      bool const want_alloc = held.empty() || rng() % 100 < 55;
      if (want_alloc)
        {
          // Mostly small blocks, some large ones; 11 is larger than the largest block.
          unsigned const pick = rng() % 100;
          unsigned const k = pick < 70 ? pick % 4 : pick < 95 ? 4 + pick % 6 : 10 + pick % 2;
          Mword const size = k == 11 ? Buddy_alloc::Max_size + 1 + rng() % 1000
                                     : std::max<Mword>(8, block_size(k) - rng() % (block_size(k) / 2));
          unsigned const order = Buddy_alloc::order_of(size);
          void *r = buddy.alloc(size);
          if (!r)
            {
              ASSERT_TRUE(order > Buddy_alloc::Max_order || m.nothing_fits(order)) << "step " << step;
              failures += order <= Buddy_alloc::Max_order;
              continue;
            }
          Address const a = reinterpret_cast<Address>(r);
          ASSERT_EQ(a % block_size(order), 0u);
          ASSERT_GE(a, base + Reserved_granules * Buddy_alloc::Min_size);
          ASSERT_LE(a + block_size(order), base + Heap_size);
          auto next = held.lower_bound(a);
          if (next != held.end())
            {
              ASSERT_GE(next->first, a + block_size(order)) << "overlap";
            }
          if (next != held.begin())
            {
              auto prev = std::prev(next);
              ASSERT_LE(prev->first + block_size(Buddy_alloc::order_of(prev->second)), a) << "overlap";
            }
          m.take(a, order);
          // The memory is the caller's: scribbling over it must not harm the lists.
          std::memset(r, 0xa5, std::min<Mword>(size, 64));
          held.emplace(a, size);
          held_bytes += block_size(order);
          max_held = std::max(max_held, held.size());
        }
      else
        {
          auto it = held.begin();
          std::advance(it, rng() % held.size());
          unsigned const order = Buddy_alloc::order_of(it->second);
          buddy.free(reinterpret_cast<void *>(it->first), it->second);
          m.give(it->first, order);
          held_bytes -= block_size(order);
          held.erase(it);
        }
      ASSERT_EQ(buddy.avail() + held_bytes, total);
      if (step % 500 == 0)
        {
          ASSERT_EQ(Buddy_alloc_inspector::free_blocks(buddy), m.free);
        }
    }

  EXPECT_GT(failures, 100) << "the sequence never ran out of memory";
  EXPECT_GT(max_held, 200u);
  for (auto const &h : held)
    buddy.free(reinterpret_cast<void *>(h.first), h.second);
  EXPECT_EQ(Buddy_alloc_inspector::free_blocks(buddy), initial);
  EXPECT_EQ(buddy.avail(), total);
}

TEST_F(Buddy_test, DumpListsEveryOrder)
{
  // Seven 1-KiB blocks on list 0 (more than the dump follows), one 1-MiB block.
  for (Mword g = 0; g < 14; g += 2)
    buddy.free(heap + g * 1024, 1024);
  buddy.free(heap + Buddy_alloc::Max_size, Buddy_alloc::Max_size);

  testing::internal::CaptureStdout();
  buddy.dump();
  std::string const out = testing::internal::GetCapturedStdout();

  auto p = [](Mword offset, char *heap) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<void *>(heap + offset));
    return std::string(buf);
  };
  char null_buf[32];
  std::snprintf(null_buf, sizeof null_buf, "%p", static_cast<void *>(nullptr));
  std::string const null(null_buf);

  // The list is LIFO: the last freed block comes first.
  std::string expected = "Buddy_alloc [1024,11]\n  [1024] " + p(12 * 1024, heap) + "(0)";
  for (int g = 10; g >= 2; g -= 2)
    expected += " -> " + p(g * 1024, heap) + "(0)";
  expected += " ... == 7K (7168)\n";
  for (unsigned k = 1; k < 10; ++k)
    expected += "  [" + std::to_string(block_size(k)) + "] " + null + "(0) == 0K (0)\n";
  expected += "  [1048576] " + p(Buddy_alloc::Max_size, heap) + "(10) -> " + null
              + "(0) == 1024K (1048576)\n";
  expected += "sum of available memory: 1031K (1055744)\n";
  EXPECT_EQ(out, expected);
}

}
