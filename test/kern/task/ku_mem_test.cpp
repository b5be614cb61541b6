// Kernel-user memory over a booted host heap and a real address space: the
// areas a flexpage asks for, zeroed and mapped page by page, and every bad
// flexpage, exhausted quota and overlap refused with nothing left charged
// or mapped.

#include "kern/task.h"

#include <gtest/gtest.h>

#include "kern/kmem.h"
#include "kern/ram_quota.h"
#include "kern/arm/stage2_pte.h"
#include "../kmem_alloc/kmem_test_heap.h"

namespace Mem_space_hw {
void flush_vmid(Unsigned64) {}
void flush_all_guests() {}
Address atomics_page_phys() { return 0x80005000; }
}

namespace {

class Test_quota final : public Ram_quota
{
public:
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
};

// A memory flexpage of 2^order bytes at base.
Mword fpage(Address base, unsigned order) { return base | (order << 6) | 0x10; }

struct Ku_mem_test : testing::Test
{
  static void SetUpTestSuite()
  {
    if (booted)
      return;
    booted = new Kmem_test::Booted(128 << 20);
    Mem_space::init_slab();
    Ku_mem::init_slab();
    Task::init_slab();
  }

  void SetUp() override
  {
    task = Task::create(&quota);
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->init_user_tables());
    tables = quota.used();
  }

  // Whether virt is mapped read-write for the user, and to what.
  Phys_addr mapped_rw(Address virt)
  {
    Phys_addr phys;
    Page_order order;
    Mword attr;
    if (!task->v_lookup(virt >> 12, &phys, &order, &attr) || order != 12)
      return 0;
    if ((attr & 0xff) != (Stage2_pte::R_r | Stage2_pte::R_w | Stage2_pte::R_u))
      return 0;
    return phys;
  }

  static inline Kmem_test::Booted *booted;
  Test_quota quota{ 1 << 20 };
  Task *task = nullptr;
  Mword tables = 0;
};

TEST_F(Ku_mem_test, a_utcb_page_is_zeroed_mapped_and_found)
{
  Mword f = 0xffff0310;
  ASSERT_EQ(task->alloc_ku_mem(&f), 0);
  EXPECT_EQ(f, 0xffff0310u);

  Ku_mem const *m = task->find_ku_mem(0xffff0000, 512);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->u_addr, 0xffff0000u);
  EXPECT_EQ(m->size, 0x1000u);
  auto k = static_cast<unsigned char const *>(m->k_addr);
  for (unsigned i = 0; i < 0x1000; ++i)
    ASSERT_EQ(k[i], 0) << i;
  EXPECT_EQ(mapped_rw(0xffff0000), Kmem::virt_to_phys(Address(k)));
  // The record, the page and the page's tables are charged.
  EXPECT_GE(quota.used() - tables, sizeof(Ku_mem) + 0x1000);
}

TEST_F(Ku_mem_test, the_recorded_flexpage_keeps_order_and_base_only)
{
  Mword f = 0x20000000 | (13 << 6) | 0x7;   // rights bits, no type
  ASSERT_EQ(task->alloc_ku_mem(&f), 0);
  EXPECT_EQ(f, fpage(0x20000000, 13));
  EXPECT_NE(mapped_rw(0x20001000), 0u);
  EXPECT_NE(task->find_ku_mem(0x20001ff8, 8), nullptr);
  EXPECT_EQ(task->find_ku_mem(0x20001ffc, 8), nullptr);   // past the end
}

struct Bad_case
{
  Mword fpage;
  int error;
};

class Ku_mem_refused : public Ku_mem_test, public testing::WithParamInterface<Bad_case> {};

TEST_P(Ku_mem_refused, nothing_charged_nothing_mapped)
{
  Bad_case const c = GetParam();
  Mword f = c.fpage;
  EXPECT_EQ(task->alloc_ku_mem(&f), c.error);
  EXPECT_EQ(f, c.fpage);
  EXPECT_EQ(quota.used(), tables);
  EXPECT_EQ(mapped_rw(c.fpage & ~Mword(0xfff)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Flexpages, Ku_mem_refused, testing::Values(
  Bad_case{ fpage(0x30000000, 11), -22 },    // below one page
  Bad_case{ fpage(0x30000000, 18), -22 },    // above 128 KiB
  Bad_case{ fpage(0x30000000, 0), -22 },
  Bad_case{ fpage(0xfffff000, 13), -22 },    // would pass the end of the address space
  Bad_case{ fpage(0xfffe1000, 17), -22 }));

TEST_F(Ku_mem_test, the_largest_area_ends_at_the_top_of_the_space)
{
  Mword f = fpage(0xfffe0000, 17);
  ASSERT_EQ(task->alloc_ku_mem(&f), 0);
  EXPECT_NE(mapped_rw(0xfffe0000), 0u);
  EXPECT_NE(mapped_rw(0xfffff000), 0u);
}

TEST_F(Ku_mem_test, without_quota_for_the_area_nothing_stays)
{
  // Room for the level-1 table and the record, not for the page.
  Test_quota small{ 0x800 };
  Task *t = Task::create(&small);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->init_user_tables());
  Mword const before = small.used();
  Mword f = fpage(0x40000000, 12);
  EXPECT_EQ(t->alloc_ku_mem(&f), -12);
  EXPECT_EQ(small.used(), before);
  delete t;
}

TEST_F(Ku_mem_test, an_overlap_is_refused_and_its_pages_mapped_so_far_go)
{
  Mword first = fpage(0x50001000, 12);
  ASSERT_EQ(task->alloc_ku_mem(&first), 0);
  Phys_addr const kept = mapped_rw(0x50001000);
  Mword const used = quota.used();

  // Two pages from 0x50000000: the first maps, the second is in the way.
  Mword second = fpage(0x50000000, 13);
  EXPECT_EQ(task->alloc_ku_mem(&second), -17);
  EXPECT_EQ(mapped_rw(0x50000000), 0u);
  EXPECT_EQ(mapped_rw(0x50001000), kept);
  EXPECT_EQ(quota.used(), used);
  EXPECT_EQ(task->find_ku_mem(0x50000000, 8), nullptr);
}

}
