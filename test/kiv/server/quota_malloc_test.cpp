// Quotas, the small-object allocator and its page return, large blocks,
// and the page array's counters.

#include <gtest/gtest.h>

#include <vector>

#include "arena.h"
#include "malloc.h"
#include "pages.h"
#include "q7/runtime_error.h"

namespace {

using Kiv::Addr;
using Kiv::Malloc_container;
using Kiv::Malloc_page;
using Kiv::Q_alloc;
using Kiv::Quota;

enum : Addr { Page = 4096 };

// Gives the global page allocator an arena of 64 pages. Tests compare its free total before and
// after, so a page that is lost or returned too early shows up as a difference.
class Heap : public ::testing::Test
{
protected:
  Addr free_bytes() const { return Kiv::page_alloc().total(); }

  Pages_in_arena pages{ 64 };
  Arena const &arena = pages.arena;
};

TEST(Quota_rules, reservations_and_limits)
{
  // A limit of 0 means unlimited, and such a quota does not even count what is reserved.
  Quota root(nullptr, 0);
  EXPECT_TRUE(root.reserve(1u << 30));
  EXPECT_EQ(root.reserved(), 0u);

  Quota limited(&root, 8192);
  // 8192 bytes are two pages, so the third charge fails and must leave both counters at 8192.
  EXPECT_TRUE(limited.charge_page());
  EXPECT_TRUE(limited.charge_page());
  EXPECT_FALSE(limited.charge_page());
  EXPECT_EQ(limited.reserved(), 8192u);
  EXPECT_EQ(limited.committed(), 8192u);
  EXPECT_THROW(Quota(&limited, 4096), Q7::Out_of_memory);   // no room left for its limit
  // A quota must hold nothing when it is destroyed, so the pages are given back before the scope
  // ends.
  limited.uncharge_page();
  limited.uncharge_page();
  EXPECT_EQ(limited.reserved(), 0u);
  EXPECT_EQ(limited.committed(), 0u);
}

TEST(Quota_rules, a_child_reserves_its_limit_and_commits_up_the_chain)
{
  Quota top(nullptr, 0x10000);
  {
    Quota mid(&top, 0x8000);
    EXPECT_EQ(top.reserved(), 0x8000u);
    Quota leaf(&mid, 0x4000);
    EXPECT_EQ(mid.reserved(), 0x4000u);
    EXPECT_TRUE(leaf.charge_page());
    EXPECT_EQ(leaf.committed(), 0x1000u);
    EXPECT_EQ(mid.committed(), 0x1000u);
    EXPECT_EQ(top.committed(), 0x1000u);
    // The parent has 0x8000 reserved for mid. Another 0x9000 would make 0x11000, over its limit of
    // 0x10000, although only one page is really in use.
    EXPECT_THROW(Quota(&top, 0x9000), Q7::Out_of_memory);
    leaf.uncharge_page();
  }
  // The children's destructors returned their reservations, leaf to mid and then mid to top.
  EXPECT_EQ(top.reserved(), 0u);
  EXPECT_EQ(top.committed(), 0u);
}

TEST(Quota_rules, an_unlimited_child_of_an_unlimited_parent_is_allowed)
{
  Quota top(nullptr, 0);
  Quota child(&top, 0);
  EXPECT_TRUE(child.charge_page());
  child.uncharge_page();
}

TEST(Quota_death, broken_rules_stop_the_root_task)
{
  // Each statement runs in a child process, so the failed assertion ends that process and not the
  // test. The rules are: no unlimited child under a limited parent, no giving back more than is
  // reserved, and no destruction while a page is still charged.
  EXPECT_DEATH(
    {
      Quota top(nullptr, 0x4000);
      Quota child(&top, 0);
    },
    "Assertion `!\\(parent && parent->_limit && !limit\\)' failed");
  EXPECT_DEATH(
    {
      Quota q(nullptr, 0x4000);
      q.relinquish(1);
    },
    "Assertion `s <= _reserved' failed");
  EXPECT_DEATH(
    {
      Quota q(nullptr, 0x4000);
      q.charge_page();
    },
    "Assertion `!_reserved && !_committed' failed");
}

TEST_F(Heap, size_classes)
{
  // The class is the exponent of the block size: 17 bytes need 32, which is class 5. A large
  // alignment raises it too, so 8 bytes aligned to 64 are class 6. Sizes or alignments above 1024
  // are refused.
  struct Case
  {
    std::size_t size, align;
    unsigned size_class;   // 0: refused
  } const cases[] = {
    { 1, 8, 4 }, { 16, 8, 4 }, { 17, 8, 5 }, { 40, 8, 6 }, { 8, 64, 6 }, { 513, 8, 10 },
    { 1024, 8, 10 }, { 1025, 8, 0 }, { 8, 2048, 0 },
  };
  for (Case const &c : cases)
    {
      Malloc_container m;
      void *p = m.alloc(c.size, c.align);
      if (!c.size_class)
        {
          EXPECT_EQ(p, nullptr) << c.size;
          continue;
        }
      ASSERT_NE(p, nullptr) << c.size;
      EXPECT_EQ(Malloc_page::of(p)->size_class(), c.size_class) << c.size;
      EXPECT_EQ(reinterpret_cast<Addr>(p) % c.align, 0u) << c.size;
      m.free(p);
    }
}

TEST_F(Heap, a_full_page_takes_a_new_one_and_the_last_free_gives_it_back)
{
  Addr const before = free_bytes();
  Malloc_container m;
  std::vector<void *> blocks;
  // A page has room for 256 blocks of 16 bytes, and the header takes the space of one, which
  // leaves 255.
  for (int i = 0; i < 255; ++i)
    blocks.push_back(m.alloc(16));
  EXPECT_EQ(free_bytes(), before - Page);
  EXPECT_EQ(Malloc_page::of(blocks.front()), Malloc_page::of(blocks.back()));
  void *second = m.alloc(16);
  EXPECT_NE(Malloc_page::of(second), Malloc_page::of(blocks.front()));
  EXPECT_EQ(free_bytes(), before - 2 * Page);

  // Blocks lie below the page end, none over the header.
  for (void *b : blocks)
    EXPECT_GE(reinterpret_cast<Addr>(b) % Page, Addr(Malloc_page::Header));
  for (void *b : blocks)
    m.free(b);
  // Only the first page goes back here, since the second still holds one block.
  EXPECT_EQ(free_bytes(), before - Page);
  m.free(second);
  EXPECT_EQ(free_bytes(), before);

  // A freed block is the next one handed out.
  void *a = m.alloc(100);
  m.free(a);
  EXPECT_EQ(m.alloc(100), a);
  m.free(a);
}

TEST_F(Heap, three_blocks_of_1024_per_page)
{
  Malloc_container m;
  void *b[4];
  // Four blocks of 1024 would fill a page exactly, but the header uses part of the first, so the
  // fourth needs a new page.
  for (auto &p : b)
    p = m.alloc(1024);
  EXPECT_EQ(Malloc_page::of(b[0]), Malloc_page::of(b[2]));
  EXPECT_NE(Malloc_page::of(b[0]), Malloc_page::of(b[3]));
  for (auto &p : b)
    m.free(p);
}

TEST_F(Heap, a_quota_allocator_charges_its_pages)
{
  Quota parent(nullptr, 0x10000);
  Q_alloc q(&parent, 8192);
  // Blocks of 1024 and 16 belong to different classes and so use one page each. That fills the
  // limit of 8192, and 32 bytes, a third class, cannot get a page.
  void *a = q.alloc(1024);
  void *b = q.alloc(16);
  EXPECT_EQ(q.quota().reserved(), 8192u);
  EXPECT_EQ(parent.committed(), 8192u);
  EXPECT_EQ(q.alloc(32), nullptr);         // a third page is over the limit
  q.free(a);
  EXPECT_EQ(q.quota().reserved(), 4096u);
  EXPECT_EQ(q.quota().committed(), 4096u);
  q.free(b);
  EXPECT_EQ(q.quota().reserved(), 0u);
  EXPECT_EQ(parent.committed(), 0u);
}

TEST_F(Heap, an_empty_page_allocator_leaves_the_quota_as_it_was)
{
  // The quota would allow the page but the page allocator has none, so any charge made on the way
  // must be taken back.
  Kiv::page_alloc() = Kiv::Page_free_list{};
  Quota parent(nullptr, 0x10000);
  Q_alloc q(&parent, 8192);
  EXPECT_EQ(q.alloc(16), nullptr);
  EXPECT_EQ(q.quota().reserved(), 0u);
  EXPECT_EQ(parent.committed(), 0u);
}

TEST_F(Heap, a_block_freed_through_the_wrong_container_stays_taken)
{
  Malloc_container a, b;
  void *p = a.alloc(64);
  testing::internal::CaptureStdout();
  // The container notices that the page is not its own, prints the warning and frees nothing.
  b.free(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KIV: WARNING: free called on wrong allocator.\n");
  void *q = a.alloc(64);
  // A freed block is the next one handed out, so getting another address proves that p was still
  // taken.
  EXPECT_NE(p, q);
  a.free(q);
  Kiv::free_block(p);     // by the block's own container
  EXPECT_EQ(free_bytes(), arena.size());
}

TEST_F(Heap, a_block_outside_its_pages_data_stops_the_root_task)
{
  Malloc_container m;
  void *p = m.alloc(1024);
  char *header = static_cast<char *>(p) - (reinterpret_cast<Addr>(p) % Page);
  // The address is within the right page, so the container accepts it, but it lies in the header
  // below the first block.
  EXPECT_DEATH(m.free(header + 4), "Assertion `block >= start_data\\(\\) && block < end_data\\(\\)'");
  // The failed free happened in the child process only, so here the block is still taken and has
  // to be freed.
  m.free(p);
}

struct Client_object : Kiv::Q_object
{
  explicit Client_object(bool fail) { if (fail) throw 1; }
  char payload[100];
};

TEST_F(Heap, objects_go_back_to_the_allocator_that_made_them)
{
  Quota parent(nullptr, 0x10000);
  Q_alloc q(&parent, 0x8000);
  auto *o = new (&q) Client_object(false);
  EXPECT_EQ(q.quota().committed(), 4096u);
  // No allocator is named here: the block itself must lead back to the one that made it.
  delete o;
  EXPECT_EQ(q.quota().committed(), 0u);
  // When a constructor throws, the language calls the matching placement delete. Without one the
  // memory would stay charged to the quota.
  EXPECT_THROW(new (&q) Client_object(true), int);
  EXPECT_EQ(q.quota().committed(), 0u);

  Q_alloc full(&parent, 0x1000);
  std::vector<Client_object *> many;
  // 64 objects of more than 100 bytes cannot fit in the one page the limit allows, so some
  // allocation fails. The failing one never enters the vector, and the loop below frees just those
  // that were made.
  EXPECT_THROW(for (int i = 0; i < 64; ++i) many.push_back(new (&full) Client_object(false)),
               Q7::Out_of_memory);
  for (auto *c : many)
    delete c;
  EXPECT_EQ(full.quota().committed(), 0u);
}

TEST_F(Heap, large_blocks_are_whole_pages_of_the_page_allocator)
{
  Addr const before = free_bytes();
  // 5000 bytes are rounded up to two pages.
  void *p = Kiv::Large_blocks::alloc(5000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(free_bytes(), before - 2 * Page);
  EXPECT_TRUE(Kiv::Large_blocks::owns(p));
  Kiv::free_block(p);
  EXPECT_EQ(free_bytes(), before);
  // The arena has 64 pages, so a request for 100 gives null.
  EXPECT_EQ(Kiv::Large_blocks::alloc(100 * Page), nullptr);

  Malloc_container m;
  void *small = m.alloc(1024);
  EXPECT_FALSE(Kiv::Large_blocks::owns(small));
  // The same call frees both kinds of block, as it first has to tell whether the address belongs
  // to a large one.
  Kiv::free_block(small);
  EXPECT_EQ(free_bytes(), before);
}

TEST(Page_array, one_counter_per_page_inside_the_range)
{
  std::uint32_t counters[4] = {};
  Kiv::Pages::pages = counters;
  Kiv::Pages::base_addr = 0x10000;
  Kiv::Pages::max_addr = 0x14000;
  // 0x12fff is 0x2fff above the base, which is page 2, so any address within a page leads to the
  // same counter. The range includes its base and excludes its end: 0xffff and 0x14000 both stop
  // the program.
  Kiv::Pages::ref_count(reinterpret_cast<void *>(0x12fff)) += 3;
  EXPECT_EQ(counters[2], 3u);
  EXPECT_EQ(&Kiv::Pages::ref_count(reinterpret_cast<void *>(0x13000)), &counters[3]);
  EXPECT_DEATH(Kiv::Pages::ref_count(reinterpret_cast<void *>(0xffff)),
               "Assertion `a >= base_addr' failed");
  EXPECT_DEATH(Kiv::Pages::ref_count(reinterpret_cast<void *>(0x14000)),
               "Assertion `a < max_addr' failed");
}

}
