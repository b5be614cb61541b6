/*
 * Runs slab caches against a real buddy heap, booted anew for each test, and checks the memory
 * accounting from both ends: what the heap has available and what a reap gives back. Elements are
 * allocated and freed first, because a reap can only return slabs that have become empty. The
 * later tests go through the list of all caches, by an explicit reap, by a dump, or by using up
 * the heap.
 */
#include "kern/kmem_slab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"

namespace {

struct Kmem_slab_test : testing::Test
{
  Kmem_test::Booted booted{128 << 20};
};

TEST_F(Kmem_slab_test, SlabsComeFromKernelMemory)
{
  Kmem_slab c(276, 4, "fixed size");
  Mword const before = booted->avail();
  void *e = c.alloc();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(booted->avail(), before - 4096);
  EXPECT_GE(reinterpret_cast<Address>(e), Address(Kmem_alloc::Heap_start));
  c.free(e);
  EXPECT_EQ(c.reap(), 4096u);
  EXPECT_EQ(booted->avail(), before);
}

TEST_F(Kmem_slab_test, BlockSizesOutsideTheBuddyAreCaught)
{
  // Each size breaks one rule of the buddy: 512 is too small, 3072 is no power of two (3072 & 3071
  // is 2048), 2 MiB is too large. The expected text tells which assertion fired.
  struct { Mword initial, max; char const *expr; } const cases[] = {
    {512, 512, "size >= Buddy_alloc::Min_size"},
    {3072, 3072, "!(size & (size - 1))"},
    {2 << 20, 2 << 20, "size <= Buddy_alloc::Max_size"},
  };
  for (auto const &c : cases)
    {
      Kmem_slab s(16, 4, "fixed size", c.initial, c.max);
      try
        {
          s.alloc();
          ADD_FAILURE() << c.expr;
        }
      catch (Kernel_assertion const &a)
        {
          EXPECT_EQ(a.expr, c.expr);
        }
    }
}

// Reaping all caches: once each, or until nothing more comes back.
TEST_F(Kmem_slab_test, ReapAllWalksEveryCache)
{
  Kmem_slab a(100, 4, "fixed size"), b(2000, 4, "fixed size");
  std::vector<void *> ea, eb;
  for (unsigned i = 0; i < 3 * a.elems_per_slab(); ++i)
    ea.push_back(a.alloc());
  for (unsigned i = 0; i < 3 * b.elems_per_slab(); ++i)
    eb.push_back(b.alloc());
  for (void *e : ea)
    a.free(e);
  for (void *e : eb)
    b.free(e);
  // Both caches filled three slabs, yet two each are expected here and none from the desperate
  // pass, so the third went back while elements were being freed.
  Mword const kept = 2 * a.slab_size() + 2 * b.slab_size();
  EXPECT_EQ(Kmem_slab::reap_all(0), kept);
  EXPECT_EQ(Kmem_slab::reap_all(Kmem_alloc::Reap_desperate), 0u);
}

TEST_F(Kmem_slab_test, DestroyedCachesLeaveTheList)
{
  Kmem_slab keep(64, 4, "fixed size");
  {
    Kmem_slab gone(64, 4, "gone");
    void *e = gone.alloc();
    gone.free(e);
  }
  void *e = keep.alloc();
  keep.free(e);
  testing::internal::CaptureStdout();
  Kmem_slab::dump_all();
  std::string const out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("gone"), std::string::npos);
  EXPECT_EQ(Kmem_slab::reap_all(0), keep.slab_size());
}

// When kernel memory runs out, the allocator asks the caches for their
// empty slabs before it gives up.
TEST_F(Kmem_slab_test, OutOfMemoryReapsTheCaches)
{
  Kmem_slab::init_reaper();
  Kmem_slab c(1000, 4, "fixed size");  // 8-KiB slabs
  std::vector<void *> e;
  for (unsigned i = 0; i < 2 * c.elems_per_slab(); ++i)
    e.push_back(c.alloc());
  for (void *p : e)
    c.free(p);  // two empty slabs kept

  std::vector<void *> blocks;
  testing::internal::CaptureStdout();
  // The blocks are as large as the slabs of c, so a reaped slab can serve a request directly. The
  // loop ends at the first null.
  while (void *b = booted->alloc(8192))
    blocks.push_back(b);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.reap(), 0u) << "the empty slabs were not reaped";
  for (void *b : blocks)
    booted->free(8192, b);
  EXPECT_EQ(booted->avail(), booted->total());
}

}
