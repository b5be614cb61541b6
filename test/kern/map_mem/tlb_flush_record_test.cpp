// The TLB flush record: each space once, flushed by its VMID when the call
// ends, one global flush past four spaces, and the references that keep a
// recorded space alive until then.

#include "map_mem_fixture.h"

#include "kernel_shim.h"
#include "kern/tlb_flush_record.h"

namespace {

using Tlb_flush = Map_mem_fixture;

unsigned vmid_of(Unsigned64 vttbr) { return unsigned(vttbr >> 48) & 0xff; }

TEST_F(Tlb_flush, each_space_once_by_its_vmid)
{
  Space *const a = task(), *const b = task(), *const c = task();
  *a->vmid_word() = 5;
  *b->vmid_word() = 9;
  {
    Tlb_flush_record r;
    r.add(a);
    r.add(b);
    r.add(a);
    r.add(c);
    EXPECT_EQ(a->ref_count(), 2u);
    EXPECT_TRUE(Map_mem_hw::vmid_flushes.empty());
  }
  EXPECT_EQ(a->ref_count(), 1u);
  ASSERT_EQ(Map_mem_hw::vmid_flushes.size(), 2u);
  EXPECT_EQ(vmid_of(Map_mem_hw::vmid_flushes[0]), 5u);
  EXPECT_EQ(vmid_of(Map_mem_hw::vmid_flushes[1]), 9u);
  EXPECT_EQ(Map_mem_hw::global_flushes, 0u);
}

TEST_F(Tlb_flush, a_fifth_space_makes_one_global_flush)
{
  Space *const a = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  for (unsigned i = 0; i < 5; ++i)
    {
      Space *const t = task();
      *t->vmid_word() = 20 + i;
      ASSERT_EQ(map(a, mem(0x00001000, K4), t, mem(0x00001000, K4)), Map_done);
    }
  Map_mem_hw::vmid_flushes.clear();

  EXPECT_EQ(unmap_mem_fpage(a, mem(0x00001000, K4, R), 0), 0u);
  EXPECT_EQ(Map_mem_hw::global_flushes, 1u);
  // The deletes flush as they go; the record adds no per-space flush.
  EXPECT_EQ(Map_mem_hw::vmid_flushes.size(), 5u);
}

TEST_F(Tlb_flush, a_space_whose_last_other_reference_went_is_deleted_after_its_flush)
{
  Space *const a = task();
  tasks.pop_back();
  *a->vmid_word() = 3;
  {
    Tlb_flush_record r;
    r.add(a);
    EXPECT_FALSE(a->dec_ref());
    EXPECT_EQ(quota_of(a).used(), L1);
  }
  ASSERT_EQ(Map_mem_hw::vmid_flushes.size(), 1u);
  EXPECT_EQ(quotas.back().used(), 0u);
}

}
