// Switch_lock against a fake scheduler: the lock word's states, the results
// callers depend on (who must unlock), helping, invalidation and wait_free.

#include <gtest/gtest.h>

#include "../fakes/fake_cpu_lock.h"
#include "fake_switch_lock_sched.h"
#include "kernel_shim.h"

namespace {

// Tests run as context me, with other as the rival. A test acts as other through run_as(), which
// switches back afterwards.
class Switch_lock_test : public ::testing::Test
{
protected:
  Context me, other;
  // Declared after me, whose address it takes, and before lock, so the fake scheduler is installed
  // while the lock is in use.
  Fake_switch_lock_env env { &me };
  Switch_lock lock;

  // Makes other the holder of lock.
  void other_takes()
  {
    env.sched.run_as(&other, [&] { ASSERT_EQ(lock.lock(), Switch_lock::Locked); });
  }

  // Helping that lets the owner run to its unlock.
  void help_by_releasing()
  {
    // The unlock has to run as the owner, because unlock() asserts that the current context holds
    // the lock. The hook stays installed and serves later waits too.
    env.sched.on_help = [&](Switch_lock *l, Context *owner) {
      env.sched.run_as(owner, [&] { l->unlock(); });
    };
  }
};

TEST_F(Switch_lock_test, free_lock_is_taken_and_released)
{
  EXPECT_EQ(lock.lock(), Switch_lock::Locked);
  EXPECT_EQ(lock.owner(), &me);
  EXPECT_EQ(me.lock_count, 1);
  lock.unlock();
  EXPECT_EQ(lock.owner(), nullptr);
  EXPECT_EQ(me.lock_count, 0);
  EXPECT_TRUE(lock.valid());
}

TEST_F(Switch_lock_test, second_lock_by_holder_is_not_locked_and_keeps_it_held)
{
  ASSERT_EQ(lock.lock(), Switch_lock::Locked);
  // Not_locked tells the caller that it already had the lock and must not release it for this
  // call. The count stays at 1, so a single unlock() frees it.
  EXPECT_EQ(lock.lock(), Switch_lock::Not_locked);
  EXPECT_EQ(lock.try_lock(), Switch_lock::Try_held);
  EXPECT_EQ(lock.owner(), &me);
  EXPECT_EQ(me.lock_count, 1);
  lock.unlock();
}

TEST_F(Switch_lock_test, disabled_locks_do_nothing)
{
  // The environment enabled the locks, so they are switched off here. The results are those of a
  // lock already held, which keeps callers from unlocking what they never took.
  switch_locks_enabled = 0;
  EXPECT_EQ(lock.lock(), Switch_lock::Not_locked);
  EXPECT_EQ(lock.try_lock(), Switch_lock::Try_held);
  EXPECT_EQ(lock.owner(), nullptr);
  EXPECT_EQ(me.lock_count, 0);
}

TEST_F(Switch_lock_test, waiter_helps_owner_until_it_releases)
{
  other_takes();
  help_by_releasing();
  // Finds other as owner, helps once, and takes the lock after the hook has released it.
  EXPECT_EQ(lock.lock(), Switch_lock::Locked);
  ASSERT_EQ(env.sched.helps.size(), 1u);
  EXPECT_EQ(env.sched.helps[0].owner, &other);
  EXPECT_EQ(env.sched.helps[0].helper, &me);
  EXPECT_EQ(lock.owner(), &me);
  EXPECT_EQ(other.lock_count, 0);
  lock.unlock();
}

TEST_F(Switch_lock_test, try_lock_never_helps)
{
  other_takes();
  // No hook is installed yet, so an attempt to help would throw as well as show up in helps.
  EXPECT_EQ(lock.try_lock(), Switch_lock::Try_busy);
  EXPECT_TRUE(env.sched.helps.empty());
  EXPECT_EQ(me.lock_count, 0);
  help_by_releasing();
  // Called by hand to make other release the lock, after the check that try_lock() did not help.
  env.sched.help(&lock, &other);
  EXPECT_EQ(lock.try_lock(), Switch_lock::Try_locked);
  lock.unlock();
}

// A holder of another lock takes a further one by its swap first; what
// the swap does not find free must come out as for a first lock.
TEST_F(Switch_lock_test, holder_of_a_lock_gets_each_result_of_a_first_lock)
{
  enum Start { Free, Mine, Others, Invalid_free, Invalid_owned };
  struct Case
  {
    char const *name;
    Start start;
    Switch_lock::Status expected;
    // Includes the outer lock: 2 means both are held, and 1 means that inner was refused.
    int locks_after;  // me's count while it holds what it got
    size_t helps;
  };
  // "Held by me" also ends at 2, because inner was taken once during the setup and the second
  // attempt adds nothing.
  Case const cases[] = {
    {"free", Free, Switch_lock::Locked, 2, 0},
    {"held by me", Mine, Switch_lock::Not_locked, 2, 0},
    {"held by another", Others, Switch_lock::Locked, 2, 1},
    {"invalid and free", Invalid_free, Switch_lock::Invalid, 1, 0},
    {"invalid and owned", Invalid_owned, Switch_lock::Invalid, 1, 0},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Switch_lock outer, inner;
      // The environment is shared by the rows, so its records start afresh for each.
      env.sched.helps.clear();
      env.sched.aborts = 0;
      help_by_releasing();
      // Ownership has to be set up before the invalidation below, since an invalid lock refuses to
      // be taken.
      if (c.start == Others || c.start == Invalid_owned)
        env.sched.run_as(&other, [&] { ASSERT_EQ(inner.lock(), Switch_lock::Locked); });
      if (c.start == Invalid_free || c.start == Invalid_owned)
        inner.invalidate();
      // Holding outer is what makes me a holder of a lock when it asks for inner.
      ASSERT_EQ(outer.lock(), Switch_lock::Locked);
      if (c.start == Mine)
        {
          ASSERT_EQ(inner.lock(), Switch_lock::Locked);
        }

      EXPECT_EQ(inner.lock(), c.expected);
      EXPECT_EQ(me.lock_count, c.locks_after);
      EXPECT_EQ(env.sched.helps.size(), c.helps);
      // Even the refused attempts must not go through abort_acquire() on this path.
      EXPECT_EQ(env.sched.aborts, 0);
      // In the Mine row the result is Not_locked, yet me owns inner from the setup and has to
      // release it.
      if (c.expected == Switch_lock::Locked || c.start == Mine)
        {
          EXPECT_EQ(inner.owner(), &me);
          inner.unlock();
        }
      // An invalidated lock is still released by its owner, so this runs as other.
      if (c.start == Invalid_owned)
        env.sched.run_as(&other, [&] { inner.unlock(); });
      outer.unlock();
      EXPECT_EQ(me.lock_count, 0);
      EXPECT_EQ(inner.owner(), nullptr);
    }
}

// A caller that holds the CPU lock, a map item's transfer, gets lock()'s
// result in every state of the lock, helping included, and keeps the CPU
// lock through the lock, the helping and the release.
TEST_F(Switch_lock_test, a_caller_under_the_cpu_lock_gets_each_result_of_lock)
{
  enum State { Free, Own, Others, Invalid };
  struct Case { char const *name; State state; Switch_lock::Status expected; } const cases[] = {
    { "free", Free, Switch_lock::Locked },
    { "held by the caller", Own, Switch_lock::Not_locked },
    { "held by another, which it helps", Others, Switch_lock::Locked },
    { "invalid", Invalid, Switch_lock::Invalid },
  };
  for (Case const &c : cases)
    {
      Switch_lock l;
      env.sched.helps.clear();
      // Without a hook the fake throws when asked to help, so a row that should not wait fails at
      // once if it does.
      env.sched.on_help = nullptr;
      if (c.state == Own)
        {
          ASSERT_EQ(l.lock(), Switch_lock::Locked);
        }
      if (c.state == Others)
        {
          env.sched.run_as(&other, [&] { ASSERT_EQ(l.lock(), Switch_lock::Locked); });
          env.sched.on_help = [&](Switch_lock *h, Context *owner) {
            env.sched.run_as(owner, [&] { h->unlock(); });
          };
        }
      if (c.state == Invalid)
        l.invalidate();
      // From here on the caller counts as holding the CPU lock, and the checks below expect the
      // flag to stay set throughout.
      fake_cpu_lock_masked = true;
      EXPECT_EQ(l.lock_cpu_locked(), c.expected) << c.name;
      EXPECT_TRUE(fake_cpu_lock_masked) << c.name;
      EXPECT_EQ(env.sched.helps.size(), c.state == Others ? 1u : 0u) << c.name;
      if (c.expected == Switch_lock::Locked)
        {
          EXPECT_EQ(l.owner(), &me) << c.name;
          // The counterpart of lock_cpu_locked(): it releases the lock and leaves the CPU lock
          // held.
          l.unlock_cpu_locked();
          EXPECT_TRUE(fake_cpu_lock_masked) << c.name;
        }
      // Not_locked left the first hold in place, so it is released here with the plain unlock().
      if (c.state == Own)
        l.unlock();
      EXPECT_EQ(l.owner(), nullptr) << c.name;
      EXPECT_EQ(me.lock_count, 0) << c.name;
    }
}

// The fake clears the hook before running it, so the lock() that other performs inside it does not
// call it again.
TEST_F(Switch_lock_test, lost_race_undoes_the_claim_and_helps_the_winner)
{
  // other takes the lock between the free-check and the swap.
  env.sched.on_begin_acquire = [&](Context *) { other_takes(); };
  help_by_releasing();
  EXPECT_EQ(lock.lock(), Switch_lock::Locked);
  // The claim by me is withdrawn once, then me waits for other like any late comer.
  EXPECT_EQ(env.sched.aborts, 1);
  EXPECT_EQ(env.sched.helps.size(), 1u);
  // The withdrawn claim left no trace in the count.
  EXPECT_EQ(me.lock_count, 1);
  lock.unlock();
}

TEST_F(Switch_lock_test, invalid_lock_refuses_free_or_owned)
{
  lock.invalidate();
  EXPECT_EQ(lock.lock(), Switch_lock::Invalid);
  EXPECT_EQ(lock.try_lock(), Switch_lock::Try_invalid);
  EXPECT_EQ(me.lock_count, 0);

  Switch_lock owned;
  env.sched.run_as(&other, [&] { ASSERT_EQ(owned.lock(), Switch_lock::Locked); });
  owned.invalidate();
  // A waiter is turned away even while other still holds the lock, so nobody queues up behind an
  // object that is going away.
  EXPECT_EQ(owned.lock(), Switch_lock::Invalid);
  EXPECT_TRUE(env.sched.helps.empty());
}

// invalidate() leaves the owner in place, and unlock() clears the owner without making the lock
// valid again.
TEST_F(Switch_lock_test, holder_of_invalidated_lock_still_releases_it)
{
  ASSERT_EQ(lock.lock(), Switch_lock::Locked);
  lock.invalidate();
  EXPECT_FALSE(lock.valid());
  lock.unlock();
  EXPECT_EQ(lock.owner(), nullptr);
  EXPECT_FALSE(lock.valid());
  EXPECT_EQ(me.lock_count, 0);
}

TEST_F(Switch_lock_test, unlock_by_another_context_is_an_invariant_violation)
{
  other_takes();
  try
    {
      // The assertion is thrown before the lock word changes, so other is still the owner
      // afterwards.
      lock.unlock();
      FAIL() << "unlock by a non-owner passed";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "current() == c.owner");
    }
  EXPECT_EQ(lock.owner(), &other);
}

// wait_free() is for a lock that nobody can take any more, so a valid one is refused by assertion.
// A caller that holds the lock itself would wait for its own release, which ends in a panic
// instead.
TEST_F(Switch_lock_test, wait_free_checks_invalid_and_own_holding)
{
  try
    {
      lock.wait_free();
      FAIL() << "wait_free on a valid lock passed";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "!valid()");
    }

  ASSERT_EQ(lock.lock(), Switch_lock::Locked);
  lock.invalidate();
  try
    {
      lock.wait_free();
      FAIL() << "wait_free by the holder passed";
    }
  catch (Kernel_panic const &p)
    {
      EXPECT_STREQ(p.what(), "Current thread owns Switch_lock and attempts to destroy it");
    }
  // The panic left me as the owner, so the lock can be released normally.
  lock.unlock();
}

TEST_F(Switch_lock_test, wait_free_helps_the_holder_of_an_invalidated_lock)
{
  other_takes();
  // Has to come before wait_free(), and after other took the lock, as an invalid lock could not be
  // taken.
  lock.invalidate();
  help_by_releasing();
  // Helps other until the lock has no owner, and returns without taking it.
  lock.wait_free();
  EXPECT_EQ(env.sched.helps.size(), 1u);
  EXPECT_EQ(lock.owner(), nullptr);
  EXPECT_EQ(other.lock_count, 0);
}

TEST_F(Switch_lock_test, lock_runs_with_interrupts_masked_and_restores_them)
{
  // Starts unmasked, so that the masking inside lock() and the restoring after it can both be
  // seen.
  fake_cpu_lock_masked = false;
  // Runs in the middle of lock(), between the check for a free lock and the swap that takes it.
  env.sched.on_begin_acquire = [&](Context *) { EXPECT_TRUE(fake_cpu_lock_masked); };
  ASSERT_EQ(lock.lock(), Switch_lock::Locked);
  EXPECT_FALSE(fake_cpu_lock_masked);
  lock.unlock();
  EXPECT_FALSE(fake_cpu_lock_masked);
  // The flag is global, so it is set again for the tests that run later.
  fake_cpu_lock_masked = true;
}

}
