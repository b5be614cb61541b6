// The switch-lock word through lock, help, release and invalidate, with
// the helping scheduler side over contexts and a recording switch.

#include "sched_fixture.h"

#include "kern/switch_lock.h"
#include "kern/switch_lock_help.h"
#include "kernel_shim.h"

namespace {

class Switch_lock_help_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    switch_lock_help_init();
    switch_locks_enabled = 1;
    owner = make_ready(5);
    waiter = make_ready(9);
  }
  void TearDown() override
  {
    switch_locks_enabled = 0;
    Sched_fixture::TearDown();
  }

  // The owner takes the lock and is switched away from, which ends its
  // running under the lock until someone runs it again.
  void owner_locks_and_is_preempted()
  {
    run(owner);
    ASSERT_EQ(lock.lock(), Switch_lock::Locked);
    owner->set_running_under_lock(Context::Not_under_lock);
    run(waiter);
  }

  Switch_lock lock;
  Test_context *owner, *waiter;
};

TEST_F(Switch_lock_help_test, first_lock_runs_the_holder_under_lock)
{
  run(owner);
  EXPECT_EQ(lock.lock(), Switch_lock::Locked);
  EXPECT_EQ(lock.owner(), owner);
  EXPECT_EQ(owner->lock_count(), 1);
  EXPECT_EQ(owner->running_under_lock(), Mword(Context::Running_locked));
  EXPECT_EQ(lock.lock(), Switch_lock::Not_locked);   // held already
  lock.unlock();
  EXPECT_EQ(lock.owner(), nullptr);
  EXPECT_EQ(owner->lock_count(), 0);
  EXPECT_EQ(owner->running_under_lock(), Mword(Context::Not_under_lock));
}

TEST_F(Switch_lock_help_test, waiter_helps_the_owner_which_gives_the_cpu_back)
{
  owner_locks_and_is_preempted();

  // The owner runs on the waiter's time and releases the lock.
  fake_switch.on_switch = [&](Context *c) {
    EXPECT_EQ(c, owner);
    EXPECT_EQ(owner->donor(), waiter);
    lock.unlock();
  };
  EXPECT_EQ(lock.lock(), Switch_lock::Locked);

  ASSERT_EQ(fake_switch.calls.size(), 2u);
  EXPECT_EQ(fake_switch.calls[0].to, owner);
  EXPECT_EQ(fake_switch.calls[0].mode, Context::Helping);
  EXPECT_EQ(fake_switch.calls[1].from, owner);
  EXPECT_EQ(fake_switch.calls[1].to, waiter);
  EXPECT_EQ(fake_switch.calls[1].mode, Context::Keep_donor);
  EXPECT_EQ(lock.owner(), waiter);
  lock.unlock();
}

TEST_F(Switch_lock_help_test, owner_running_elsewhere_cannot_be_helped)
{
  run(owner);
  ASSERT_EQ(lock.lock(), Switch_lock::Locked);
  run(waiter);
  EXPECT_EQ(waiter->switch_to_helping(owner, &lock), Context::Not_switched);  // still running
  owner->set_running_under_lock(Context::Not_under_lock);
  Switch_lock other;
  EXPECT_EQ(waiter->switch_to_helping(owner, &other), Context::Not_switched);  // lock moved on
  EXPECT_EQ(owner->running_under_lock(), Mword(Context::Not_under_lock));
  EXPECT_TRUE(fake_switch.calls.empty());
}

TEST_F(Switch_lock_help_test, invalid_lock_refuses_and_its_holder_still_releases)
{
  run(owner);
  ASSERT_EQ(lock.lock(), Switch_lock::Locked);
  lock.invalidate();
  EXPECT_FALSE(lock.valid());
  run(waiter);
  EXPECT_EQ(lock.lock(), Switch_lock::Invalid);
  run(owner);
  lock.unlock();
  EXPECT_EQ(lock.owner(), nullptr);
  run(waiter);
  EXPECT_EQ(lock.lock(), Switch_lock::Invalid);   // also when free
  lock.wait_free();
}

TEST_F(Switch_lock_help_test, wait_free_helps_the_holder_until_it_lets_go)
{
  owner_locks_and_is_preempted();
  lock.invalidate();
  fake_switch.on_switch = [&](Context *) { lock.unlock(); };
  lock.wait_free();
  EXPECT_EQ(lock.owner(), nullptr);
  EXPECT_EQ(current(), waiter);
}

}
