// The mapping database on the kernel's own memory: nodes and treemaps from
// the slab caches, frame arrays from a booted Kmem_alloc, charges to the
// spaces' quotas. Everything a mapping takes comes back when it is flushed.

#include <gtest/gtest.h>

#include "../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"
#include "kern/mapdb.h"
#include "kern/mapdb_kmem_env.h"
#include "kern/mem_space.h"
#include "kern/ram_quota.h"
#include "kern/treemap.h"

namespace Mem_space_hw {
void flush_vmid(Unsigned64) {}
Address atomics_page_phys() { return 0x80005000; }
}

namespace {

class Test_quota final : public Ram_quota
{
public:
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
};

class Test_space final : public Mem_space
{
public:
  Test_space(Ram_quota *q, bool varda0) : Mem_space(q), _varda0(varda0) {}
  int is_varda0() const override { return _varda0; }

private:
  bool _varda0;
};

enum : Mword { Ram_pfn = 0x80000, Pages_2m = 512 };

}

TEST(Mapdb_kmem_env, Maps_and_flushes_on_kernel_memory)
{
  Kmem_test::Booted booted(128 << 20);
  Mword const free_at_start = booted->avail();
  Mapdb_kmem_env::init();

  Test_quota root_quota(16 << 20), user_quota(1 << 20);
  Test_space root(&root_quota, true), user(&user_quota, false);
  unsigned const page_bits[] = { 30, 21, 12 };
  testing::internal::CaptureStdout();
  init_mapdb_mem(Mapdb_env::get(), &root, page_bits, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MDB: use page size: 30\nMDB: use page size: 21\nMDB: use page size: 12\n");
  EXPECT_EQ(root_quota.used(), Treemap::charge_bytes(4));
  Mword const root_after_init = root_quota.used();

  // The first 4-KiB page out of the root's RAM needs two sub-treemaps.
  Mapdb::Frame f;
  ASSERT_TRUE(Mapdb::lookup(mapdb()->treemap(), Ram_pfn, &root, Ram_pfn, &f));
  Mapping *m = Mapdb::insert(f.treemap, f.frame, f.m, f.treemap->owner(), Ram_pfn, &user,
                             0x10, Ram_pfn, 1);
  f.clear();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(user_quota.used(), sizeof(Mapping));
  EXPECT_EQ(root_quota.used(),
            root_after_init + 2 * Treemap::charge_bytes(Pages_2m) + 2 * sizeof(Mapping));
  EXPECT_LT(booted->avail(), free_at_start);

  ASSERT_TRUE(Mapdb::lookup(mapdb()->treemap(), Ram_pfn, &root, Ram_pfn, &f));
  Mapdb::flush(f.treemap, f.frame, f.m, false, 0, Mword(1) << 18);
  f.clear();
  EXPECT_EQ(user_quota.used(), 0u);
  EXPECT_EQ(root_quota.used(), root_after_init);
}
