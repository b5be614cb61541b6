// The mapping locks of a capability map with the locks on: the object at
// the lower address is locked first, a lock the caller holds already stays
// held, and no lock is left behind.

#include <gtest/gtest.h>

#include "kern/kobject_mapdb.h"

#include "obj_space_fixture.h"

namespace {

using namespace Obj_space_test;
using Test_kobjects::Test_obj;

struct Map_util_obj_lock_test : testing::Test, Fixture
{
  Map_util_obj_lock_test() { switch_locks_enabled = 1; }
  ~Map_util_obj_lock_test() override { switch_locks_enabled = 0; }

  Context other;
  Space a, b;
  Fake_switch_lock_sched &sched = env.locks.sched;
};

TEST_F(Map_util_obj_lock_test, LowerObjectIsLockedFirst)
{
  // Either way round: one object mapped onto the other's slot while another
  // context holds one of the two locks.
  struct { bool src_lower, busy_lower; int locks_while_waiting; } const cases[] = {
    { false, true, 0 },
    { true, true, 0 },
    { false, false, 1 },
    { true, false, 1 },
  };
  for (auto const &c : cases)
    {
      Test_obj *const x = obj("x"), *const y = obj("y");
      Test_obj *const lower = x < y ? x : y, *const higher = x < y ? y : x;
      Test_obj *const src = c.src_lower ? lower : higher, *const dst = c.src_lower ? higher : lower;
      Test_obj *const busy = c.busy_lower ? lower : higher;
      create_in(src, a, 1);
      create_in(dst, b, 1);
      sched.helps.clear();
      sched.run_as(&other, [&] { ASSERT_EQ(busy->mapping_lock.lock(), Switch_lock::Locked); });
      sched.on_help = [&](Switch_lock *l, Context *owner) {
        EXPECT_EQ(l, &busy->mapping_lock);
        sched.run_as(owner, [&] { l->unlock(); });
      };

      EXPECT_EQ(obj_map(&a.obj, 1, 1, &b.obj, 1, &reap, false, 0xff), Map_done);
      ASSERT_EQ(sched.helps.size(), 1u);
      EXPECT_EQ(sched.helps[0].helper_locks, c.locks_while_waiting);
      EXPECT_EQ(env.ctx.lock_count, 0);
      EXPECT_EQ(x->mapping_lock.owner(), nullptr);
      EXPECT_EQ(y->mapping_lock.owner(), nullptr);
      unmap_obj_range(&b.obj, 1, 1, 0xff, Unmap_self | Unmap_delete_all, &reap);
      reap.process();
    }
}

TEST_F(Map_util_obj_lock_test, LockTheCallerHoldsStaysHeld)
{
  Test_obj *const o = obj("o");
  create_in(o, a, 1);
  ASSERT_EQ(o->mapping_lock.lock(), Switch_lock::Locked);
  EXPECT_EQ(obj_map(&a.obj, 1, 1, &b.obj, 2, &reap, false, 0xff), Map_done);
  EXPECT_EQ(unmap_obj_range(&b.obj, 2, 1, 0xff, Unmap_self, &reap), 0u);
  EXPECT_EQ(o->mapping_lock.owner(), &env.ctx);
  o->mapping_lock.unlock();
  EXPECT_EQ(env.ctx.lock_count, 0);
}

}
