// The static heap: the break and the mappings share one area and never
// cross; mappings come back in any order; memory handed out is zeroed even
// when it was used before, and memory never handed out is not written.

#include "static_heap.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr unsigned long Page = Vorq::Static_heap::Page;
constexpr unsigned long Pages = 8;

struct Static_heap_test : ::testing::Test
{
  alignas(Page) unsigned char area[Pages * Page] = {};   // as in a program's bss
  Vorq::Static_heap heap{ area, sizeof area };

  unsigned long at(unsigned long offset) const { return reinterpret_cast<uintptr_t>(area) + offset; }
};

TEST_F(Static_heap_test, BreakMovesInsideTheAreaAndAnswersItsEndOtherwise)
{
  EXPECT_EQ(at(0), heap.brk(0));
  EXPECT_EQ(at(100), heap.brk(at(100)));
  EXPECT_EQ(at(100), heap.brk(at(Pages * Page + 1)));
  EXPECT_EQ(at(100), heap.brk(at(0) - 1));
  EXPECT_EQ(at(Pages * Page), heap.brk(at(Pages * Page)));
  EXPECT_EQ(at(10), heap.brk(at(10)));
}

TEST_F(Static_heap_test, MemoryRegainedByTheBreakIsZeroed)
{
  heap.brk(at(2 * Page));
  memset(area, 0xa5, 2 * Page);
  heap.brk(at(10));
  heap.brk(at(2 * Page));
  EXPECT_EQ(0xa5, area[9]);
  for (unsigned long i = 10; i < 2 * Page; ++i)
    ASSERT_EQ(0, area[i]) << i;
}

// A mark in memory nobody was handed shows whether the heap wrote there
// (in a program it would have faulted the page in for nothing).
TEST_F(Static_heap_test, OnlyMemoryHandedOutBeforeIsClearedAgain)
{
  enum : unsigned char { Mark = 0x3c };
  area[3 * Page] = Mark;
  area[6 * Page] = Mark;
  EXPECT_EQ(at(4 * Page), heap.brk(at(4 * Page)));
  EXPECT_EQ(Mark, area[3 * Page]);
  memset(area, 0xa5, 4 * Page);
  heap.brk(at(Page));
  // The top mapping is fresh; the one below it reaches into the old break.
  long const top = heap.map(2 * Page);
  EXPECT_EQ(long(at(6 * Page)), top);
  EXPECT_EQ(Mark, area[6 * Page]);
  memset(area + 6 * Page, 0x5a, 2 * Page);
  EXPECT_EQ(long(at(2 * Page)), heap.map(4 * Page));
  for (unsigned long i = 2 * Page; i < 6 * Page; ++i)
    ASSERT_EQ(0, area[i]) << i;
  // The break regains what the mappings used.
  EXPECT_EQ(0, heap.unmap(at(2 * Page), 4 * Page));
  EXPECT_EQ(0, heap.unmap(top, 2 * Page));
  EXPECT_EQ(at(8 * Page), heap.brk(at(8 * Page)));
  for (unsigned long i = Page; i < 8 * Page; ++i)
    ASSERT_EQ(0, area[i]) << i;
}

TEST_F(Static_heap_test, MappingsComeFromTheTopAndStopAtTheBreak)
{
  heap.brk(at(Page + 1));   // the break's page counts as taken
  EXPECT_EQ(long(at(6 * Page)), heap.map(2 * Page));
  EXPECT_EQ(long(at(2 * Page)), heap.map(4 * Page));
  EXPECT_EQ(-12, heap.map(Page));
  // The break cannot grow into a mapping.
  EXPECT_EQ(at(Page + 1), heap.brk(at(2 * Page + 1)));
  EXPECT_EQ(at(2 * Page), heap.brk(at(2 * Page)));
}

TEST_F(Static_heap_test, MapRefusesLengthsOfNoWholePages)
{
  for (unsigned long length : { 0ul, 1ul, Page + 1 })
    EXPECT_EQ(-22, heap.map(length)) << length;
}

TEST_F(Static_heap_test, MappingsGivenBackInAnyOrderMakeRoomAndComeBackZeroed)
{
  long const high = heap.map(2 * Page);
  long const middle = heap.map(3 * Page);
  heap.map(2 * Page);   // the lowest, kept
  EXPECT_EQ(-12, heap.map(2 * Page));
  memset(reinterpret_cast<void *>(middle), 0x5a, 3 * Page);
  EXPECT_EQ(0, heap.unmap(middle, 3 * Page));
  EXPECT_EQ(0, heap.unmap(high, 2 * Page));
  // The highest free run that fits: the two pages at the top.
  EXPECT_EQ(high, heap.map(2 * Page));
  EXPECT_EQ(middle, heap.map(3 * Page));
  EXPECT_EQ(0, reinterpret_cast<unsigned char *>(middle)[2 * Page + 7]);
  // A free run needs whole pages in a row: one page of the middle back
  // leaves no room for two.
  EXPECT_EQ(0, heap.unmap(middle + Page, Page));
  EXPECT_EQ(-12, heap.map(2 * Page));
  EXPECT_EQ(middle + long(Page), heap.map(Page));
}

TEST_F(Static_heap_test, TheBreakStopsBelowTheLowestMappingOnly)
{
  heap.map(2 * Page);   // the highest, kept
  long const low = heap.map(2 * Page);
  EXPECT_EQ(at(4 * Page), heap.brk(at(4 * Page)));
  EXPECT_EQ(at(4 * Page), heap.brk(at(4 * Page + 1)));
  EXPECT_EQ(0, heap.unmap(low, 2 * Page));
  EXPECT_EQ(at(6 * Page), heap.brk(at(6 * Page)));
}

TEST_F(Static_heap_test, UnmapRefusesWhatIsNoMapping)
{
  long const m = heap.map(2 * Page);
  struct Case
  {
    unsigned long address, length;
  } const cases[] = {
    { at(0), Page },                       // below the mappings
    { static_cast<unsigned long>(m) + 1, Page },
    { static_cast<unsigned long>(m), 0 },
    { static_cast<unsigned long>(m), Page + 1 },
    { static_cast<unsigned long>(m), 3 * Page },   // beyond the area
    { static_cast<unsigned long>(m) - Page, 2 * Page }, // a free page in it
  };
  for (Case const &c : cases)
    EXPECT_EQ(-22, heap.unmap(c.address, c.length)) << std::hex << c.address << " " << c.length;
  EXPECT_EQ(0, heap.unmap(m, 2 * Page));
}

}
