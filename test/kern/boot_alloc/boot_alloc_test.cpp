/*
 * Checks that the boot-time allocator cuts requests from blocks it takes off the booted heap and
 * keeps each rest on a free list for later requests. The list can't be read from here, so the
 * tests infer it from two things: the address a request returns and how much the heap shrank. Each
 * case starts with a new heap and an empty list, which makes the expected byte counts exact.
 */
#include "kern/boot_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../kmem_alloc/kmem_test_heap.h"

namespace {

struct Boot_alloc_test : testing::Test
{
  Kmem_test::Booted booted{128 << 20};
  Boot_alloc b;  // a fresh list for each case

  // Counts whole blocks taken from the heap, so it stays the same while requests are served from a
  // rest.
  Mword used() { return booted->total() - booted->avail(); }
  static Address at(void *p) { return reinterpret_cast<Address>(p); }
};

TEST_F(Boot_alloc_test, SmallRequestLeavesTheRestOfOneBlock)
{
  char *x = static_cast<char *>(b.alloc(24));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(used(), 1024u);
  // The rest, 1000 bytes, serves exactly a 1000-byte request.
  char *y = static_cast<char *>(b.alloc(1000));
  EXPECT_EQ(y, x + 24);
  EXPECT_EQ(used(), 1024u);
  // Now the list is empty again.
  char *z = static_cast<char *>(b.alloc(8));
  EXPECT_EQ(used(), 2048u);
  EXPECT_TRUE(z < x || z >= x + 1024);
}

TEST_F(Boot_alloc_test, MemoryIsZeroedAndAligned)
{
  for (Mword sz : {1u, 5u, 24u, 100u, 1000u, 3000u})
    {
      char *p = static_cast<char *>(b.alloc(sz));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(at(p) % 8, 0u);
      for (Mword i = 0; i < sz; ++i)
        ASSERT_EQ(p[i], 0) << sz;
      // A later request overlapping this piece would then read 0xff instead of zero.
      std::memset(p, 0xff, sz);
    }
}

TEST_F(Boot_alloc_test, BestFitTakesTheSmallestPieceThatHolds)
{
  // Three blocks leave pieces of 1008, 1016 and 2040 bytes (newest first).
  char *a = static_cast<char *>(b.alloc(16));
  // Larger than the 1008 bytes left, so it needs a new block: 2048 - 1032 = 1016.
  char *c = static_cast<char *>(b.alloc(1032));
  char *d = static_cast<char *>(b.alloc(2056));
  ASSERT_TRUE(a && c && d);
  EXPECT_EQ(used(), 1024u + 2048 + 4096);
  EXPECT_EQ(b.alloc(1010), c + 1032);  // 1016 is the smallest that holds 1010
  EXPECT_EQ(b.alloc(1000), a + 16);    // 1008 is smaller than 2040
  // The 1008-byte piece is used up by now, which leaves only the 2040-byte one.
  EXPECT_EQ(b.alloc(1000), d + 2056);
  EXPECT_EQ(used(), 1024u + 2048 + 4096);
}

TEST_F(Boot_alloc_test, TinyTailsAreDropped)
{
  char *a = static_cast<char *>(b.alloc(1012));  // rest 1024 - 1016 = 8 bytes: dropped
  ASSERT_NE(a, nullptr);
  char *c = static_cast<char *>(b.alloc(8));
  EXPECT_TRUE(c < a || c >= a + 1024);
  EXPECT_EQ(used(), 2048u);
}

TEST_F(Boot_alloc_test, LargeAndImpossibleRequests)
{
  EXPECT_NE(b.alloc(1 << 20), nullptr);
  EXPECT_EQ(used(), 1u << 20);
  EXPECT_EQ(b.alloc((1 << 20) + 1), nullptr);
  // With a 32-bit Mword, rounding this size up to a multiple of 8 would wrap to 0, yet the request
  // must fail.
  EXPECT_EQ(b.alloc(0xffffffff), nullptr);
}

TEST_F(Boot_alloc_test, FreeOnlyWarns)
{
  void *p = b.alloc(64);
  testing::internal::CaptureStdout();
  b.free(p);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "\n\033[31mKERNEL\033[m: Warning: Boot_alloc: trying to delete boot-time allocated object @ %p\n",
                p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  // The freed object is not handed out again.
  EXPECT_NE(b.alloc(64), p);
}

}
