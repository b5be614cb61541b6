// The C library's heap in the root task: the break never moves, and every
// block is whole, zeroed pages of the page allocator, given back to it.

#include <gtest/gtest.h>

#include <cstring>

#include "arena.h"
#include "q7/libc_backends.h"

namespace {

using Kiv::Addr;

enum : Addr { Page = 4096 };

class Libc_heap : public ::testing::Test
{
protected:
  Pages_in_arena pages{ 8, 0x5a };   // not zero: the mapping must clear it
  Arena const &arena = pages.arena;
};

TEST_F(Libc_heap, the_break_stays_where_it_is)
{
  EXPECT_EQ(q7_libc_heap_brk(0), 0u);
  EXPECT_EQ(q7_libc_heap_brk(0x10000000), 0u);
}

TEST_F(Libc_heap, mappings_are_zeroed_pages_from_the_page_allocator)
{
  long const a = q7_libc_heap_map(Page + 1);
  ASSERT_GT(a, 0);
  EXPECT_EQ(Addr(a) % Page, 0u);
  EXPECT_EQ(Kiv::page_alloc().total(), 6 * Page);
  auto const *p = reinterpret_cast<unsigned char const *>(a);
  for (Addr i = 0; i < 2 * Page; ++i)
    ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(q7_libc_heap_unmap(Addr(a), Page + 1), 0);
  EXPECT_EQ(Kiv::page_alloc().total(), 8 * Page);
}

TEST_F(Libc_heap, what_cannot_be_had_is_an_error)
{
  EXPECT_EQ(q7_libc_heap_map(9 * Page), -12);
  EXPECT_EQ(q7_libc_heap_map(0), -22);
  EXPECT_EQ(q7_libc_heap_map(~0ul), -22);
  EXPECT_EQ(q7_libc_heap_unmap(arena.at(0) + 8, Page), -22);
  EXPECT_EQ(Kiv::page_alloc().total(), 8 * Page);
}

}
