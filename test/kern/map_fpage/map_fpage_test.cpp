// The map and unmap dispatch over real memory and object spaces: which side
// a flexpage reaches for each type, window and pair of task_perms, the
// capability fitting with the control word's rights, and unmaps of one kind
// or of the whole space.

#include "kern/map_fpage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel_shim.h"
#include "kern/mapdb.h"
#include "kern/mapdb_kmem_env.h"
#include "kern/ram_quota.h"
#include "kern/map_mem.h"
#include "kern/map_util-obj.h"
#include "kern/reap_list.h"
#include "kern/space.h"
#include "kern/varda0_task.h"
#include "../kobject/test_kobjects.h"

namespace Mem_space_hw {
// The flush hooks do nothing in this test, which looks only at the tables and the capabilities.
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

// Builds a memory flexpage word: page address from bit 12, log2 of the size from bit 6, type from
// bit 4, rights below. For mem(0x5000, 12) the size part is 12 << 6 = 0x300.
constexpr Mword mem(Address addr, Mword order, Mword rights = 7)
{
  return (addr & ~0xfffu) | (order << 6) | (q7_fpage::Memory << 4) | rights;
}

// The same layout with a slot index in place of the address; the order counts slots, so caps(0x20,
// 4) covers 0x20 to 0x2f and caps(5, 0) only slot 5.
constexpr Mword caps(Mword index, Mword order, Mword rights = 0xf)
{
  return (index << 12) | (order << 6) | (q7_fpage::Obj << 4) | rights;
}

enum : Mword
{
  // Order 63 in the size field (63 << 6) with type and rights 0. Teardown adds all four rights
  // bits.
  Whole = 0xfc0,
  Teardown = 0xfcf,
  Teardown_ctl = 0xc0000002,
  Counted = 0x10,
};

// Boots the memory side once and returns the same root task afterwards. The heap has to be up
// already, since slabs, mapping database and task are all built here.
Varda0_task *boot_memory()
{
  static Test_quota root_quota(64 << 20);
  static Varda0_task *root;
  // Raw storage, so no destructor runs for the root task when the program ends.
  alignas(Varda0_task) static unsigned char storage[sizeof(Varda0_task)];
  if (root)
    return root;
  Mem_space::init_slab();
  for (Page_order o : { 12u, 21u, 30u })
    Mem_space::register_page_order(o);
  Mapdb_kmem_env::init();
  root = new (storage) Varda0_task(&root_quota);
  unsigned const page_bits[] = { 30, 21, 12 };
  testing::internal::CaptureStdout();
  init_mapdb_mem(Mapdb_env::get(), root, page_bits, 3);
  testing::internal::GetCapturedStdout();
  return root;
}

struct Map_fpage : testing::Test
{
  // Must stay before root: members are initialised in order, and boot_memory() needs the heap that
  // env boots.
  Test_kobjects::Env env;
  Varda0_task *root = boot_memory();
  Reap_list reap;
  // Held by pointer, so a quota stays in place when the vector grows while a space still refers to
  // it. The order also makes quotas outlive spaces.
  std::vector<std::unique_ptr<Test_quota>> quotas;
  std::vector<std::unique_ptr<Space>> spaces;
  std::vector<std::unique_ptr<Test_kobjects::Test_obj>> objects;

  Space *task(Unsigned8 perms = Space::Perm_all)
  {
    quotas.push_back(std::make_unique<Test_quota>(1 << 20));
    spaces.push_back(std::make_unique<Space>(quotas.back().get(), perms));
    EXPECT_TRUE(spaces.back()->init_user_tables());
    return spaces.back().get();
  }

  // A new object in slot i of s, its creator's counted capability.
  Kobject_iface *object_in(Space *s, Mword i)
  {
    objects.push_back(std::make_unique<Test_kobjects::Test_obj>());
    // The vector owns the object, so the reap list must not delete it as well.
    objects.back()->put_answer = false;
    EXPECT_TRUE(map_obj_initially(objects.back().get(), s->obj_space(), i, &reap));
    return objects.back().get();
  }

  // The root pager's page at phys into s at virt, whatever s's task_perms.
  void give_page(Space *s, Address phys, Address virt)
  {
    // Calls the memory side directly, which is how it gets past the task_perms. A failed ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_EQ(map_mem_fpage(root, q7_fpage(mem(phys, 12)), s, q7_fpage(mem(virt, 12)),
                            Map_control(0)),
              Map_done);
  }

  Mword map(Space *from, Mword f, Space *to, Mword w, Mword c = 0)
  {
    return map_fpage(from, q7_fpage(f), to, q7_fpage(w), Map_control(c), &reap);
  }

  static bool has_page(Space *s, Address virt)
  {
    Phys_addr phys;
    Page_order order;
    Mword attr;
    // The lookup takes a page number, so 0x5000 is asked for as 5.
    return s->v_lookup(virt >> 12, &phys, &order, &attr);
  }

  static Kobject_iface *cap(Space *s, Mword i)
  {
    Unsigned8 rights;
    return s->obj_space()->lookup(i, &rights);
  }

  // Both sides of every space go, also where its task_perms keep the
  // dispatch from one of them.
  void TearDown() override
  {
    for (auto &s : spaces)
      {
        unmap_mem_fpage(s.get(), q7_fpage(Teardown), Teardown_ctl);
        unmap_obj_range(s->obj_space(), 0, Obj_space::Map_max, 0xff, Teardown_ctl, &reap);
      }
    // Runs while the spaces still exist, to finish objects whose last capability was just
    // unmapped. The spaces go next, because their tables are charged to the quotas checked below.
    reap.process();
    spaces.clear();
    for (auto const &q : quotas)
      EXPECT_EQ(q->used(), 0u) << "a quota is not back at 0";
  }
};

TEST_F(Map_fpage, each_type_reaches_its_side_as_window_and_perms_allow)
{
  enum Expect { Nothing, Page_at_5000, Cap_at_5 };
  struct Case
  {
    char const *what;
    Mword send, window, control;
    Unsigned8 from_perms, to_perms;
    Expect expect;
  };
  // With the whole space as window, the control word's base picks the target: 0x5000 is the page
  // at 0x5000 for memory and slot 5 for capabilities. In the perms, bit 0 allows memory and bit 1
  // capabilities, and both tasks need the bit: 0xf to 0x2 maps no memory, 0x1 to 0xf no
  // capability.
  Case const cases[] = {
    { "memory into a memory window", mem(0x1000, 12), mem(0x5000, 12), 0, 0xf, 0xf, Page_at_5000 },
    { "memory into the whole space", mem(0x1000, 12), Whole, 0x5000, 0xf, 0xf, Page_at_5000 },
    { "memory into a capability window", mem(0x1000, 12), caps(5, 12), 0x5000, 0xf, 0xf, Nothing },
    { "memory below one page", mem(0x1000, 11), mem(0x5000, 12), 0, 0xf, 0xf, Nothing },
    { "capabilities into a capability window", caps(0x20, 4), caps(5, 0), 0x21000, 0xf, 0xf,
      Cap_at_5 },
    { "capabilities into the whole space", caps(0x21, 0), Whole, 0x5000, 0xf, 0xf, Cap_at_5 },
    { "capabilities into a memory window", caps(0x21, 0), mem(0x5000, 12), 0, 0xf, 0xf, Nothing },
    { "an I/O flexpage", (0x1 << 12) | (12 << 6) | (2 << 4) | 7, Whole, 0x5000, 0xf, 0xf, Nothing },
    { "a special flexpage", (0x1 << 12) | (12 << 6) | 7, Whole, 0x5000, 0xf, 0xf, Nothing },
    { "the whole space sent", Whole | 7, Whole, 0, 0xf, 0xf, Nothing },
    { "memory to the kernel task", mem(0x1000, 12), Whole, 0x5000, 0xf, 0, Nothing },
    { "capabilities to the kernel task", caps(0x21, 0), Whole, 0x5000, 0xf, 0, Nothing },
    { "memory to a task without memory mapping", mem(0x1000, 12), Whole, 0x5000, 0xf, 0x2,
      Nothing },
    { "capabilities from a task without capability mapping", caps(0x21, 0), Whole, 0x5000, 0x1,
      0xf, Nothing },
    { "memory between tasks that map memory only", mem(0x1000, 12), Whole, 0x5000, 0x1, 0x1,
      Page_at_5000 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // New tasks for each case, so a mapping left by an earlier one cannot satisfy a check.
      Space *const a = task(c.from_perms), *const b = task(c.to_perms);
      give_page(a, 0x80001000, 0x1000);
      Kobject_iface *const o = object_in(a, 0x21);
      // Map_done comes back even when nothing was mapped, so only the lookups below tell the cases
      // apart.
      EXPECT_EQ(map(a, c.send, b, c.window, c.control), Map_done);
      EXPECT_EQ(has_page(b, 0x5000), c.expect == Page_at_5000);
      EXPECT_EQ(cap(b, 5), c.expect == Cap_at_5 ? o : nullptr);
    }
}

TEST_F(Map_fpage, the_send_base_picks_one_of_16_capabilities)
{
  Space *const a = task(), *const b = task();
  std::vector<Kobject_iface *> objs;
  for (Mword i = 0x20; i < 0x30; ++i)
    objs.push_back(object_in(a, i));
  // The window holds one slot and the flexpage 16, so the base chooses: 0x23000 >> 12 is 0x23, the
  // fourth slot from 0x20. The neighbours of slot 5 must stay empty.
  EXPECT_EQ(map(a, caps(0x20, 4), b, caps(5, 0), 0x23000), Map_done);
  EXPECT_EQ(cap(b, 5), objs[3]);
  EXPECT_EQ(cap(b, 4), nullptr);
  EXPECT_EQ(cap(b, 6), nullptr);
}

TEST_F(Map_fpage, control_bit_4_maps_an_uncounted_capability)
{
  Space *const a = task(), *const b = task();
  object_in(a, 1);
  ASSERT_EQ(map(a, caps(1, 0), b, caps(2, 0)), Map_done);
  // Differs from the line before only in bit 4 of the control word, so the two entries show the
  // effect of that bit alone.
  ASSERT_EQ(map(a, caps(1, 0), b, caps(3, 0), 0x10), Map_done);
  EXPECT_TRUE(b->obj_space()->entry(2)->counted());
  EXPECT_FALSE(b->obj_space()->entry(3)->counted());
}

TEST_F(Map_fpage, unmap_of_one_kind_leaves_the_other)
{
  struct Case
  {
    char const *what;
    Mword fpage, ctl;
    Unsigned8 perms;
    bool page_stays, cap_stays;
  };
  // The last two cases show that the task_perms also limit an unmap: with 0x1 the capability
  // stays, and with 0 both stay until TearDown.
  Case const cases[] = {
    { "a memory flexpage", mem(0x1000, 12), Unmap_self, 0xf, false, true },
    { "a capability flexpage", caps(1, 0), Unmap_self, 0xf, true, false },
    { "the whole space", Teardown, Teardown_ctl, 0xf, false, false },
    { "the whole space, memory mapping only", Teardown, Teardown_ctl, 0x1, false, true },
    { "the whole space in the kernel task", Teardown, Teardown_ctl, 0, true, true },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Space *const a = task(c.perms);
      give_page(a, 0x80001000, 0x1000);
      object_in(a, 1);
      EXPECT_EQ(unmap_fpage(a, q7_fpage(c.fpage), c.ctl, &reap), 0u);
      EXPECT_EQ(has_page(a, 0x1000), c.page_stays);
      EXPECT_EQ(cap(a, 1) != nullptr, c.cap_stays);
    }
}

}
