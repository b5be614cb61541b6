// The debugger's heap: size classes, page runs, reallocation in place and
// by moving, exhaustion and recovery.

#include <cstring>

#include "heap_fixture.h"

namespace {

enum : Mword { Page = Kmon_heap::Page_size };

// The heap keeps the block's size, header included, in the word just before the pointer it hands
// out.
Mword block_size_of(void *p) { return reinterpret_cast<Mword *>(p)[-1]; }

// The fixture fills the buffer with 0xa5, so zero bytes can only come from the allocation itself.
bool zeroed(void const *p, Mword n)
{
  for (Mword i = 0; i < n; ++i)
    if (static_cast<char const *>(p)[i])
      return false;
  return true;
}

using Simple_heap = Heap_test;

TEST_F(Simple_heap, BlockSizeIsTheNextPowerOfTwoOrWholePages)
{
  struct Case { Mword size; Mword block; };
  // The 8-byte header is added before rounding: 8 + 8 fits 16, while 9 + 8 = 17 needs 32. Above
  // 2048 whole pages are used, so 2041 + 8 = 2049 takes a page, and Page - 7 is one byte too many
  // for a single one.
  Case const cases[] = {
    { 1, 16 }, { 8, 16 }, { 9, 32 }, { 24, 32 }, { 25, 64 }, { 1000, 1024 },
    { 2040, 2048 }, { 2041, Page }, { Page - 8, Page }, { Page - 7, 2 * Page }, { 9000, 3 * Page },
  };
  for (Case const &c : cases)
    {
      void *const p = heap().alloc(c.size);
      ASSERT_NE(p, nullptr) << c.size;
      EXPECT_EQ(block_size_of(p), c.block) << c.size;
      EXPECT_TRUE(zeroed(p, c.size)) << c.size;
      heap().free(p);
    }
}

TEST_F(Simple_heap, RefusesZeroAndSizesWithoutRoomForTheHeader)
{
  EXPECT_EQ(heap().alloc(0), nullptr);
  // With the header added, 0xfffffff8 wraps to 0 in 32 bits and would look like a tiny request.
  // Kmon_heap::Size fails for another reason: the header makes it larger than the whole heap.
  EXPECT_EQ(heap().alloc(0xfffffff8), nullptr);
  EXPECT_EQ(heap().alloc(0xffffffff), nullptr);
  EXPECT_EQ(heap().alloc(Kmon_heap::Size), nullptr);
  // Each set bit is a free page, bit 0 being the lowest; 0xffff means that all 16 are free.
  EXPECT_EQ(heap().free_pages(), 0xffffu);
}

TEST_F(Simple_heap, SmallBlocksComeInAddressOrderFromOnePageAndReturnToTheFront)
{
  char *const a = static_cast<char *>(heap().alloc(10));
  char *const b = static_cast<char *>(heap().alloc(10));
  EXPECT_EQ(a, mem() + 8);
  // 10 + 8 bytes round up to a 32-byte block, which is the distance between neighbours.
  EXPECT_EQ(b, a + 32);
  EXPECT_EQ(heap().free_pages(), 0xfffeu);

  // Another size takes a page of its own.
  char *const c = static_cast<char *>(heap().alloc(100));
  EXPECT_EQ(c, mem() + Page + 8);

  // Dirties the block so that the check below proves it is zeroed again on reuse. The request for
  // 20 bytes is of the same 32-byte class and gets the block freed last.
  memset(a, 0x5a, 10);
  heap().free(a);
  char *const again = static_cast<char *>(heap().alloc(20));
  EXPECT_EQ(again, a);
  EXPECT_TRUE(zeroed(again, 20));
}

TEST_F(Simple_heap, PageRunsTakeTheLowestFreeRunAndFreeTheirPages)
{
  void *const one = heap().alloc(3000);
  void *const two = heap().alloc(5000);
  EXPECT_EQ(one, mem() + 8);
  EXPECT_EQ(two, mem() + Page + 8);
  // One page and two pages are taken, so bits 0 to 2 are clear.
  EXPECT_EQ(heap().free_pages(), 0xfff8u);
  heap().free(one);
  EXPECT_EQ(heap().free_pages(), 0xfff9u);
  // One page fits the hole, two do not.
  EXPECT_EQ(heap().alloc(6000), mem() + 3 * Page + 8);
  EXPECT_EQ(heap().alloc(3000), mem() + 8);
}

TEST_F(Simple_heap, ReallocOfASmallBlockStaysWithinItsClassAndMovesBeyond)
{
  char *const p = static_cast<char *>(heap().alloc(20));
  strcpy(p, "filter text");
  // 24 + 8 is exactly 32, the size of the block it already has.
  EXPECT_EQ(heap().realloc(p, 24), p);

  char *const grown = static_cast<char *>(heap().realloc(p, 200));
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, p);
  EXPECT_EQ(block_size_of(grown), 256u);
  EXPECT_STREQ(grown, "filter text");

  // Shrinking changes the class as well: 4 + 8 = 12 needs only 16 bytes. Just the first four
  // characters are kept, without a NUL, hence memcmp.
  char *const shrunk = static_cast<char *>(heap().realloc(grown, 4));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(block_size_of(shrunk), 16u);
  EXPECT_EQ(memcmp(shrunk, "filt", 4), 0);

  char *const run = static_cast<char *>(heap().realloc(shrunk, 5000));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(block_size_of(run), 2 * Page);
  EXPECT_EQ(memcmp(run, "filt", 4), 0);
}

TEST_F(Simple_heap, ReallocOfARunShrinksAndGrowsInPlaceWhileThePagesBehindAreFree)
{
  // The header pushes three full pages into a fourth.
  char *const p = static_cast<char *>(heap().alloc(3 * Page));
  EXPECT_EQ(heap().free_pages(), 0xfff0u);

  EXPECT_EQ(heap().realloc(p, Page), p);
  EXPECT_EQ(block_size_of(p), 2 * Page);
  EXPECT_EQ(heap().free_pages(), 0xfffcu);

  // A small size keeps one page.
  EXPECT_EQ(heap().realloc(p, 100), p);
  EXPECT_EQ(block_size_of(p), Page);
  EXPECT_EQ(heap().free_pages(), 0xfffeu);

  // Five pages and the header need six, and the pages behind the run are free, so the pointer
  // stays the same.
  EXPECT_EQ(heap().realloc(p, 5 * Page), p);
  EXPECT_EQ(block_size_of(p), 6 * Page);
  EXPECT_EQ(heap().free_pages(), 0xffc0u);
}

TEST_F(Simple_heap, ReallocOfARunMovesWhenBlockedAndKeepsTheOldOneWhenNoRoomIsLeft)
{
  char *const p = static_cast<char *>(heap().alloc(3000));
  void *const blocker = heap().alloc(3000);
  strcpy(p, "moved");
  // Three pages are needed but the blocker holds page 1, so the run moves to pages 2 to 4.
  char *const moved = static_cast<char *>(heap().realloc(p, 2 * Page));
  EXPECT_EQ(moved, mem() + 2 * Page + 8);
  EXPECT_STREQ(moved, "moved");
  EXPECT_EQ(heap().free_pages(), 0xffe1u);  // page 0 free again

  // This needs all 16 pages while the blocker holds one. The null result leaves the old block
  // valid and still owned by the caller.
  EXPECT_EQ(heap().realloc(moved, 15 * Page), nullptr);
  EXPECT_STREQ(moved, "moved");
  EXPECT_EQ(heap().free_pages(), 0xffe1u);
  heap().free(blocker);
  heap().free(moved);
  EXPECT_EQ(heap().used(), 0u);
}

TEST_F(Simple_heap, ReallocOfNullAllocatesAndToZeroFrees)
{
  void *const p = heap().realloc(nullptr, 5000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heap().free_pages(), 0xfffcu);
  EXPECT_EQ(heap().realloc(p, 0), nullptr);
  EXPECT_EQ(heap().free_pages(), 0xffffu);
  EXPECT_EQ(heap().realloc(nullptr, 0), nullptr);
}

TEST_F(Simple_heap, ExhaustedHeapRecoversWhenBlocksComeBack)
{
  void *runs[Kmon_heap::Pages];
  for (void *&r : runs)
    ASSERT_NE(r = heap().alloc(3000), nullptr);
  EXPECT_EQ(heap().free_pages(), 0u);
  EXPECT_EQ(heap().alloc(3000), nullptr);
  EXPECT_EQ(heap().alloc(1), nullptr);

  heap().free(runs[7]);
  void *const small = heap().alloc(1);
  ASSERT_NE(small, nullptr);
  // The rest of that page serves further small blocks of the class.
  for (unsigned i = 1; i < Page / 16; ++i)
    ASSERT_NE(heap().alloc(1), nullptr) << i;
  EXPECT_EQ(heap().alloc(1), nullptr);
  heap().free(small);
  EXPECT_EQ(heap().alloc(1), small);
}

TEST_F(Simple_heap, ForeignPointersAreIgnored)
{
  // The pointer is taken 8 bytes in, so that a header read in front of it would still fall inside
  // the array.
  char outside[16];
  heap().free(outside + 8);
  heap().free(nullptr);
  EXPECT_EQ(heap().realloc(outside + 8, 10), nullptr);
  EXPECT_EQ(heap().free_pages(), 0xffffu);
}

}
