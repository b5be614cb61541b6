/*
 * Boots one heap, mapping database and root task for the whole program and gives each test tasks
 * of its own with separate quotas. Flushes are recorded, not carried out, and the records are
 * cleared before each test. Teardown destroys the remaining tasks and then expects every quota
 * back at 0 and no frame lock held. The lookup helpers read a space's tables, and one compares
 * them with the mapping database.
 */
#include "map_mem_fixture.h"

#include <algorithm>

#include "../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"
#include "kern/mapdb.h"
#include "kern/mapdb_kmem_env.h"
#include "kern/treemap.h"
#include "kern/varda0_task.h"

namespace Map_mem_hw {
std::vector<Unsigned64> vmid_flushes;
unsigned global_flushes;
}

namespace Mem_space_hw {
void flush_vmid(Unsigned64 vttbr) { Map_mem_hw::vmid_flushes.push_back(vttbr); }
void flush_all_guests() { ++Map_mem_hw::global_flushes; }
Address atomics_page_phys() { return 0x80005000; }
}

namespace {

Kmem_test::Booted *booted;
Test_quota root_quota(256 << 20);
Varda0_task *the_root;
// The root pager's task lives as long as the program, as in the kernel.
alignas(Varda0_task) unsigned char root_storage[sizeof(Varda0_task)];

}

void Map_mem_fixture::SetUpTestSuite()
{
  // Runs once per test suite, but the boot must happen once per program, so a root task that
  // exists ends it.
  if (the_root)
    return;
  booted = new Kmem_test::Booted(256 << 20);
  Mem_space::init_slab();
  Mem_space::set_syscall_page_phys(0x80777000);
  for (Page_order o : { 12u, 21u, 30u })
    Mem_space::register_page_order(o);
  Mapdb_kmem_env::init();
  the_root = new (root_storage) Varda0_task(&root_quota);
  unsigned const page_bits[] = { 30, 21, 12 };
  printed([&] { init_mapdb_mem(Mapdb_env::get(), the_root, page_bits, 3); });
}

Space *Map_mem_fixture::root() { return the_root; }

void Map_mem_fixture::SetUp()
{
  Map_mem_hw::vmid_flushes.clear();
  Map_mem_hw::global_flushes = 0;
  // The root quota is shared by all tests, so its use is noted at the start instead of being
  // expected at 0.
  root_used = root_quota.used();
}

void Map_mem_fixture::TearDown()
{
  // Checked before the tasks go, so a lock left by the test is not blamed on the teardown.
  EXPECT_EQ(me.lock_count, 0) << "a frame lock is still held";
  // Ends because destroy() takes the task out of the list.
  while (!tasks.empty())
    destroy(tasks.front());
  for (Test_quota const &q : quotas)
    EXPECT_EQ(q.used(), 0u) << "a task's quota is not back at 0";
  EXPECT_EQ(me.lock_count, 0) << "teardown left a frame lock held";
}

Space *Map_mem_fixture::task(Mword limit, Unsigned8 perms)
{
  quotas.emplace_back(limit);
  Space *const s = new Space(&quotas.back(), perms);
  EXPECT_TRUE(s->init_user_tables());
  tasks.push_back(s);
  return s;
}

void Map_mem_fixture::destroy(Space *s)
{
  // Unmaps first, while the space still exists, so the database keeps no mapping of a deleted
  // space.
  unmap_mem_fpage(s, q7_fpage(0xfcf), Unmap_self);
  if (s->dec_ref())
    delete s;
  // Only compares the pointer, which may be dangling by now.
  tasks.erase(std::remove(tasks.begin(), tasks.end(), s), tasks.end());
}

Map_mem_fixture::Looked_up Map_mem_fixture::lookup(Space *s, Address virt)
{
  Looked_up l { false, 0, 0, 0 };
  l.present = s->v_lookup(virt >> 12, &l.phys, &l.order, &l.attr);
  return l;
}

Unsigned64 Map_mem_fixture::phys_at(Space *s, Address virt)
{
  Looked_up const l = lookup(s, virt);
  if (!l.present)
    return ~Unsigned64(0);
  // Adds the offset within the page, whatever its size: for order 21 and virt 0x212345 that is
  // 0x12345.
  return l.phys + (virt & ((Address(1) << l.order) - 1));
}

bool Map_mem_fixture::in_db(Space *s, Address virt)
{
  Looked_up const l = lookup(s, virt);
  if (!l.present)
    return false;
  Mapdb::Frame f;
  // The page number is rounded down to the start of its mapping: for order 21, 0x212 & ~0x1ff is
  // 0x200.
  bool const found = Mapdb::lookup(mapdb()->treemap(), Mword(l.phys >> 12), s,
                                   (virt >> 12) & ~((Mword(1) << (l.order - 12)) - 1), &f);
  f.clear();
  return found;
}

void Map_mem_fixture::add_kernel_user_pages(Space *s)
{
  ASSERT_EQ(s->map_kernel_user_pages(), 0);
}
