#include "lib/libk/slab_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel_shim.h"

namespace {

// Slabs from host memory, counted; the source can be limited to fail.
class Host_slab final : public Slab_cache
{
public:
  using Slab_cache::Slab_cache;
  // The slabs the cache keeps, as the kernel's caches keep theirs forever.
  ~Host_slab() override
  {
    for (void *b : blocks)
      std::free(b);
  }

  std::set<void *> blocks;     // handed out and not given back
  unsigned allocs = 0, frees = 0;
  unsigned limit = ~0u;        // blocks the source still gives
  std::function<void()> while_unlocked;  // runs inside block_alloc

private:
  void *block_alloc(Mword size) override
  {
    if (while_unlocked)
      std::exchange(while_unlocked, nullptr)();
    if (!limit)
      return nullptr;
    --limit;
    ++allocs;
    void *b = std::aligned_alloc(size, size);
    blocks.insert(b);
    return b;
  }

  void block_free(void *block, Mword size) override
  {
    ++frees;
    EXPECT_EQ(blocks.erase(block), 1u) << "freed a block that was not handed out";
    std::free(block);
  }
};

struct Sizing_case { Mword size, align, initial, max, slab, elems, stride; };

TEST(Slab_cache, SlabSizeGrowsUntilEightElementsFit)
{
  Sizing_case const cases[] = {
    {276, 4, 1024, 1 << 20, 4096, 14, 276},   // 1 KiB holds 3, 2 KiB 7
    {32, 32, 1024, 1 << 20, 1024, 31, 32},     // level-1 tables
    {12, 4, 1024, 1 << 20, 1024, 84, 12},
    {13, 8, 1024, 1 << 20, 1024, 63, 16},
    {1, 1, 1024, 1 << 20, 1024, 252, 4},       // a free element holds a pointer
    {1000, 4, 1024, 1 << 20, 8192, 8, 1000},
    {1000, 4, 1024, 4096, 4096, 4, 1000},      // stops at the maximum
    {600000, 4, 1024, 1 << 20, 1 << 20, 1, 600000},
  };
  for (auto const &c : cases)
    {
      Host_slab s(c.size, c.align, "fixed size", c.initial, c.max);
      EXPECT_EQ(s.slab_size(), c.slab) << c.size;
      EXPECT_EQ(s.elems_per_slab(), c.elems) << c.size;
      EXPECT_EQ(s.elem_size(), c.stride) << c.size;
    }
}

TEST(Slab_cache, ElementsTooLargeForTheLargestSlabAreRefused)
{
  EXPECT_THROW(Host_slab(5000, 4, "fixed size", 1024, 4096), Kernel_assertion);
}

TEST(Slab_cache, ThreeEmptiedSlabsKeepTwoAndReleaseOne)
{
  Host_slab s(276, 4, "fixed size", 1024, 1 << 20);
  std::vector<void *> e;
  for (unsigned i = 0; i < 3 * 14; ++i)
    e.push_back(s.alloc());
  EXPECT_EQ(s.allocs, 3u);
  for (void *p : e)
    s.free(p);
  EXPECT_EQ(s.frees, 1u);
  EXPECT_EQ(s.blocks.size(), 2u);

  EXPECT_EQ(s.reap(), 2 * 4096u);
  EXPECT_TRUE(s.blocks.empty());
  EXPECT_EQ(s.reap(), 0u);

  // After the reap the next two empty slabs are kept again.
  e.clear();
  for (unsigned i = 0; i < 3 * 14; ++i)
    e.push_back(s.alloc());
  for (void *p : e)
    s.free(p);
  EXPECT_EQ(s.blocks.size(), 2u);
}

// A slab of one element goes from full straight to empty; it must be kept
// or released like any other, never left on the partial list.
TEST(Slab_cache, OneElementSlabsEmptyAndAreReleased)
{
  Host_slab s(600000, 4, "fixed size", 1024, 1 << 20);
  void *a = s.alloc(), *b = s.alloc(), *c = s.alloc();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(s.allocs, 3u);
  s.free(a);
  s.free(b);
  s.free(c);
  EXPECT_EQ(s.frees, 1u);
  EXPECT_EQ(s.reap(), 2u << 20);
  EXPECT_TRUE(s.blocks.empty());
}

TEST(Slab_cache, NoBlockMeansNull)
{
  Host_slab s(64, 4, "fixed size", 1024, 1 << 20);
  s.limit = 0;
  EXPECT_EQ(s.alloc(), nullptr);
  s.limit = 1;
  std::vector<void *> e;
  while (void *p = s.alloc())
    e.push_back(p);
  EXPECT_EQ(e.size(), s.elems_per_slab());
  s.free(e.back());
  EXPECT_NE(s.alloc(), nullptr);  // the freed element comes back without a block
}

TEST(Slab_cache, ForeignPointersAreCaught)
{
  Host_slab s(276, 4, "fixed size", 1024, 1 << 20);
  char *e = static_cast<char *>(s.alloc());
  EXPECT_THROW(s.free(e + 4), Kernel_assertion);                      // inside an element
  EXPECT_THROW(s.free(e + 14 * 276), Kernel_assertion);               // the header
  s.free(e);
  char *f = static_cast<char *>(s.alloc());
  char *g = static_cast<char *>(s.alloc());
  s.free(f);
  s.free(g);
  try
    {
      s.free(g);  // the slab already went to the empty list with nothing in use
      FAIL();
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "_in_use");
    }
}

// Another CPU fills the cache while this one fetches a block: one block is
// used, the other given back.
TEST(Slab_cache, ConcurrentRefillGivesTheSpareBlockBack)
{
  Host_slab s(64, 4, "fixed size", 1024, 1 << 20);
  void *other = nullptr;
  s.while_unlocked = [&] { other = s.alloc(); };
  void *mine = s.alloc();
  ASSERT_TRUE(mine && other);
  EXPECT_EQ(s.allocs, 2u);
  EXPECT_EQ(s.frees, 1u);
  EXPECT_EQ(reinterpret_cast<Address>(mine) & ~Address(1023),
            reinterpret_cast<Address>(other) & ~Address(1023));
}

// Random allocations and frees against a model of the slabs' counts: which
// kind of slab serves a request, which blocks are fetched and released.
TEST(Slab_cache, RandomSequencesAgreeWithACountingModel)
{
  Host_slab s(100, 4, "fixed size", 1024, 1 << 20);
  Mword const per = s.elems_per_slab(), size = s.slab_size();
  std::map<Address, unsigned> in_use;  // slab -> elements in use (kept slabs only)
  std::set<void *> held;
  std::mt19937 rng(99);
  unsigned empty_kept = 0;

  auto slab = [&](void *e) { return reinterpret_cast<Address>(e) & ~(size - 1); };
  for (int step = 0; step < 20000; ++step)
    {
      bool const grow = step % 4000 < 2600;
      if (held.empty() || rng() % 100 < (grow ? 60u : 35u))
        {
          bool any_partial = false;
          for (auto const &[a, n] : in_use)
            any_partial |= n > 0 && n < per;
          unsigned const allocs = s.allocs;
          void *e = s.alloc();
          ASSERT_NE(e, nullptr);
          ASSERT_TRUE(held.insert(e).second) << "handed out twice";
          unsigned &n = in_use[slab(e)];
          if (any_partial)
            ASSERT_TRUE(n > 0 && n < per) << "a partial slab was there";
          else if (empty_kept)
            {
              ASSERT_EQ(n, 0u);
              --empty_kept;
            }
          else
            ASSERT_EQ(s.allocs, allocs + 1);
          ++n;
        }
      else
        {
          auto it = held.begin();
          std::advance(it, rng() % held.size());
          unsigned const frees = s.frees;
          Address const a = slab(*it);
          s.free(*it);
          held.erase(it);
          if (--in_use[a] == 0)
            {
              if (empty_kept >= 2)
                {
                  ASSERT_EQ(s.frees, frees + 1);
                  in_use.erase(a);
                }
              else
                ++empty_kept;
            }
        }
      ASSERT_EQ(s.blocks.size(), in_use.size());
      if (step % 1000 == 999)
        {
          ASSERT_EQ(s.reap(), empty_kept * size);
          for (auto it = in_use.begin(); it != in_use.end();)
            it = it->second ? std::next(it) : in_use.erase(it);
          empty_kept = 0;
        }
    }
}

TEST(Slab_cache, DumpShowsListsAndOverhead)
{
  Host_slab s(276, 4, "Fpu state", 1024, 1 << 20);
  std::vector<void *> e;
  for (unsigned i = 0; i < 14 + 3; ++i)  // one full slab, one partial with 3
    e.push_back(s.alloc());
  testing::internal::CaptureStdout();
  s.debug_dump();
  // 17 × 276 = 4692 bytes used of 8192.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Fpu state: 4-KB slabs (elems per slab=14 1 full, 1 used, 0 empty = 2 total) = 8 KB,\n"
            "  17 elems (size=276), overhead = 3500 B (3500 B)  = 43% (43%) \n");

  for (void *p : e)
    s.free(p);
  testing::internal::CaptureStdout();
  s.debug_dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Fpu state: 4-KB slabs (elems per slab=14 0 full, 0 used, 2 empty = 2 total) = 8 KB,\n"
            "  0 elems (size=276)\n");
}

}
