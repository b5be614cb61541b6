// The deletion protocol: initiate_deletion marks and collects, process()
// destroys, waits one grace period, puts and deletes.

#include <gtest/gtest.h>

#include "../fakes/fake_cpu_lock.h"
#include "test_kobjects.h"

namespace {

using Test_kobjects::log;
using Test_kobjects::Test_obj;
typedef std::vector<std::string> Log;

// The list is declared after the environment and so is destroyed before it, while the waiter is
// still set.
struct Reap_list_test : testing::Test
{
  Test_kobjects::Env env;
  Reap_list reap;
};

TEST_F(Reap_list_test, ObjectsAreDestroyedThenWaitedForThenPutAndDeleted)
{
  // Not owned by the test, because process() deletes the object once its put() returns true.
  Test_obj *const a = new Test_obj("a");
  Test_obj *const b = new Test_obj("b");
  a->initiate_deletion(&reap);
  b->initiate_deletion(&reap);
  EXPECT_FALSE(a->existence_lock.valid());
  EXPECT_EQ(a->existence_lock.lock(), Switch_lock::Not_locked) << "locks are off in this test";

  reap.process();
  EXPECT_EQ(log(), (Log { "destroy a", "destroy b", "rcu_wait", "put a", "delete a", "put b", "delete b" }));
  EXPECT_TRUE(reap.empty());
}

TEST_F(Reap_list_test, ObjectAppendedByADestroyStepGoesInTheSamePass)
{
  Test_obj *const a = new Test_obj("a");
  Test_obj *const c = new Test_obj("c");
  // c joins the list while process() is still running destroy steps. It is destroyed before the
  // wait, so one grace period covers both objects.
  a->on_destroy = [c](Reap_list *r) { c->initiate_deletion(r); };
  a->initiate_deletion(&reap);

  reap.process();
  EXPECT_EQ(log(), (Log { "destroy a", "destroy c", "rcu_wait", "put a", "delete a", "put c", "delete c" }));
}

TEST_F(Reap_list_test, ObjectStillReferencedIsPutButNotDeleted)
{
  Test_obj kept("kept");
  // With false, process() must not delete the object, which lives on the stack here.
  kept.put_answer = false;
  kept.initiate_deletion(&reap);

  reap.process();
  EXPECT_EQ(log(), (Log { "destroy kept", "rcu_wait", "put kept" }));
  EXPECT_TRUE(reap.empty());

  log().clear();
  reap.process();
  EXPECT_EQ(log(), Log {}) << "an empty list waits for nothing";
}

TEST_F(Reap_list_test, DestroyRunsWithInterruptsOnAndTheStateComesBack)
{
  for (bool masked : { true, false })
    {
      Test_obj *const a = new Test_obj("a");
      // Starts as true so that the check below also fails if the destroy step never runs.
      bool masked_in_destroy = true;
      a->on_destroy = [&](Reap_list *) { masked_in_destroy = fake_cpu_lock_masked; };
      a->initiate_deletion(&reap);

      fake_cpu_lock_masked = masked;
      reap.process();
      EXPECT_FALSE(masked_in_destroy);
      EXPECT_EQ(fake_cpu_lock_masked, masked);
    }
  // The second round leaves the shared flag false; later tests get it back as true.
  fake_cpu_lock_masked = true;
}

}
