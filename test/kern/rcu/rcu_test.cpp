// The read-copy-update state machine over one to three simulated CPUs, each
// driven by its ticks, its idle transitions and its calls.

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "../fakes/fake_cpu_lock.h"
#include "kernel_shim.h"
#include "kern/rcu.h"

namespace {

struct Waiter : Rcu_item
{
  int id = 0;
  bool ran = false;
  bool want_resched = false;
};

std::vector<int> *run_log;

bool record_run(Rcu_item *i)
{
  auto *w = static_cast<Waiter *>(i);
  EXPECT_FALSE(w->ran) << "callback " << w->id << " ran twice";
  w->ran = true;
  run_log->push_back(w->id);
  return w->want_resched;
}

class Rcu_sim : public testing::Test
{
protected:
  void SetUp() override
  {
    fake_cpu_lock_masked = true;
    run_log = &log;
  }

  // Builds n CPUs, all active, with both batch counters at start.
  void boot(unsigned n, Signed32 start = Rcu_glbl::Initial_batch)
  {
    g.current = g.completed = start;
    for (unsigned c = 0; c < n; ++c)
      {
        cpus.emplace_back(std::make_unique<Rcu_data>(c));
        Rcu::leave_idle(cpus[c].get(), &g);
      }
  }

  Waiter *queue(unsigned cpu)
  {
    waiters.emplace_back(std::make_unique<Waiter>());
    Waiter *w = waiters.back().get();
    w->id = int(waiters.size());
    Rcu::call(cpus[cpu].get(), w, record_run);
    return w;
  }

  bool tick(unsigned cpu) { return Rcu::tick(cpus[cpu].get(), &g); }

  void tick_all(unsigned rounds)
  {
    for (unsigned r = 0; r < rounds; ++r)
      for (unsigned c = 0; c < cpus.size(); ++c)
        if (!cpus[c]->idle)
          tick(c);
  }

  Rcu_glbl g;
  std::vector<std::unique_ptr<Rcu_data>> cpus;
  std::vector<std::unique_ptr<Waiter>> waiters;
  std::vector<int> log;
};

// Start values of the batch counters: the boot value, the crossing of zero
// and the crossing of the signed limit after 2^31 batches.
class Rcu_start : public Rcu_sim, public testing::WithParamInterface<Signed32>
{};

INSTANTIATE_TEST_SUITE_P(Batches, Rcu_start,
                         testing::Values(Rcu_glbl::Initial_batch, -2, -1, 0, INT_MAX - 2,
                                         INT_MAX - 1, INT_MAX, INT_MIN));

TEST_P(Rcu_start, one_cpu_runs_callback_by_third_tick)
{
  boot(1, GetParam());
  Waiter *w = queue(0);
  EXPECT_FALSE(w->ran);
  tick(0);
  EXPECT_FALSE(w->ran) << "ran in the tick that started its batch";
  tick(0);
  tick(0);
  EXPECT_TRUE(w->ran);
  EXPECT_EQ(cpus[0]->len, 0u);
  EXPECT_FALSE(cpus[0]->pending(&g));
}

TEST_P(Rcu_start, callback_waits_for_every_active_cpu)
{
  boot(3, GetParam());
  Waiter *w = queue(0);
  // CPUs 0 and 1 tick as often as they like; CPU 2 never does.
  for (int i = 0; i < 20; ++i)
    {
      tick(0);
      tick(1);
    }
  EXPECT_FALSE(w->ran) << "grace period ended without CPU 2";
  tick(2);
  tick(2);
  tick(0);
  tick(0);
  EXPECT_TRUE(w->ran);
}

TEST_P(Rcu_start, idle_cpu_completes_the_batch_it_owed)
{
  boot(2, GetParam());
  Waiter *w = queue(0);
  tick(0);
  tick(0);
  EXPECT_FALSE(w->ran);
  EXPECT_NE(g.completed, g.current);
  // CPU 0 has reported; CPU 1 never ticked and goes idle instead.
  Rcu::enter_idle(cpus[1].get(), &g);
  EXPECT_EQ(g.completed, g.current);
  tick(0);
  tick(0);
  EXPECT_TRUE(w->ran);
}

TEST_P(Rcu_start, batch_completes_after_counter_wraps)
{
  boot(2, GetParam());
  // Many grace periods in a row, each checked to wait for CPU 1.
  for (int round = 0; round < 6; ++round)
    {
      Waiter *w = queue(0);
      for (int i = 0; i < 4; ++i)
        tick(0);
      EXPECT_FALSE(w->ran) << "round " << round;
      tick_all(4);
      EXPECT_TRUE(w->ran) << "round " << round;
    }
}

TEST_F(Rcu_sim, callbacks_run_in_queue_order_and_or_their_results)
{
  boot(1);
  Waiter *a = queue(0);
  Waiter *b = queue(0);
  Waiter *c = queue(0);
  b->want_resched = true;
  EXPECT_EQ(cpus[0]->len, 3u);
  bool resched = false;
  for (int i = 0; i < 3; ++i)
    resched |= tick(0);
  EXPECT_TRUE(a->ran && b->ran && c->ran);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(resched);
  EXPECT_EQ(cpus[0]->len, 0u);
}

TEST_F(Rcu_sim, callback_may_free_its_item)
{
  boot(1);
  struct Self_freeing : Rcu_item {};
  auto cb = [](Rcu_item *i) { delete static_cast<Self_freeing *>(i); return false; };
  Rcu::call(cpus[0].get(), new Self_freeing, cb);
  Rcu::call(cpus[0].get(), new Self_freeing, cb);
  tick_all(3);
  EXPECT_EQ(cpus[0]->len, 0u);
}

TEST_F(Rcu_sim, enter_idle_with_queued_callback_fails)
{
  boot(1);
  queue(0);
  try
    {
      Rcu::enter_idle(cpus[0].get(), &g);
      FAIL() << "no assertion";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "!pending(rgp)");
    }
  EXPECT_FALSE(g.lock.is_locked());
}

TEST_F(Rcu_sim, work_needs_interrupts_masked)
{
  boot(1);
  queue(0);
  fake_cpu_lock_masked = false;
  try
    {
      Rcu::do_pending_work(cpus[0].get(), &g);
      FAIL() << "no assertion";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "cpu_lock.test()");
    }
}

TEST_F(Rcu_sim, idle_transitions_are_idempotent)
{
  boot(2);
  EXPECT_EQ(g.active_mask, 3u);
  Rcu::leave_idle(cpus[0].get(), &g);
  EXPECT_EQ(g.active_mask, 3u);
  Rcu::enter_idle(cpus[1].get(), &g);
  Rcu::enter_idle(cpus[1].get(), &g);
  EXPECT_EQ(g.active_mask, 1u);
  EXPECT_TRUE(fake_cpu_lock_masked);
}

TEST_F(Rcu_sim, batch_started_with_all_cpus_idle_is_not_stuck)
{
  boot(2);
  Waiter *a = queue(0);
  tick(0);                            // batch 1 runs, CPU 0 noticed it
  Waiter *b = queue(1);
  tick(1);                            // b waits for batch 2, which is wanted next
  tick(0);                            // CPU 0 reported
  Rcu::enter_idle(cpus[0].get(), &g);
  // CPU 1 is the last one missing: batch 1 completes and batch 2 starts with
  // no CPU active.
  Rcu::enter_idle(cpus[1].get(), &g);
  EXPECT_EQ(g.active_mask, 0u);
  Rcu::leave_idle(cpus[0].get(), &g);
  Rcu::leave_idle(cpus[1].get(), &g);
  tick_all(4);
  EXPECT_TRUE(a->ran);
  EXPECT_TRUE(b->ran);
}

TEST_F(Rcu_sim, idle_cpu_is_not_waited_for)
{
  boot(3);
  Rcu::enter_idle(cpus[2].get(), &g);
  Waiter *w = queue(0);
  tick_all(4);
  EXPECT_TRUE(w->ran);
}

TEST(Rcu_batch, comparison_wraps)
{
  struct Case { Signed32 completed, batch; bool reached; };
  Case const cases[] = {
    {-1, 0, false}, {0, 0, true}, {1, 0, true}, {-301, -300, false},
    {INT_MAX, INT_MIN, false},      // batch lies one beyond the wrap
    {INT_MIN, INT_MIN, true}, {INT_MIN, INT_MAX, true},
    {INT_MAX - 1, INT_MAX, false},
  };
  for (auto const &c : cases)
    EXPECT_EQ(rcu_batch_reached(c.completed, c.batch), c.reached)
      << c.completed << " vs " << c.batch;
  EXPECT_EQ(rcu_batch_after(INT_MAX), INT_MIN);
}

// Random ticks, calls and idle transitions of three CPUs against the grace
// period rule: a callback runs only after every CPU that was active when it
// was queued has ticked or gone idle since.
class Rcu_model : public Rcu_sim, public testing::WithParamInterface<Signed32>
{};

INSTANTIATE_TEST_SUITE_P(Batches, Rcu_model,
                         testing::Values(Rcu_glbl::Initial_batch, INT_MAX - 40, INT_MIN));

TEST_P(Rcu_model, random_sequences_keep_grace_periods)
{
  for (unsigned seed = 1; seed <= 20; ++seed)
    {
      cpus.clear();
      waiters.clear();
      log.clear();
      g = Rcu_glbl();
      boot(3, GetParam());
      std::mt19937 rnd(seed);
      std::vector<unsigned> quiesced(3, 0);   // ticks and idle entries per CPU
      struct Need { unsigned cpu, mark; };
      std::map<int, std::vector<Need>> needs;
      size_t checked = 0;

      auto check_new_runs = [&]() {
        for (; checked < log.size(); ++checked)
          for (Need const &n : needs[log[checked]])
            ASSERT_GT(quiesced[n.cpu], n.mark)
              << "seed " << seed << ": callback " << log[checked]
              << " ran before CPU " << n.cpu << " passed a quiescent state";
      };

      for (int step = 0; step < 600; ++step)
        {
          unsigned c = rnd() % 3;
          unsigned what = rnd() % 10;
          Rcu_data *d = cpus[c].get();
          if (what < 3 && !d->idle)
            {
              Waiter *w = queue(c);
              for (unsigned o = 0; o < 3; ++o)
                if (!cpus[o]->idle)
                  needs[w->id].push_back({o, quiesced[o]});
            }
          else if (what == 3 && !d->idle && !d->pending(&g))
            {
              Rcu::enter_idle(d, &g);
              ++quiesced[c];
            }
          else if (what == 4 && d->idle)
            Rcu::leave_idle(d, &g);
          else if (!d->idle)
            {
              ++quiesced[c];
              tick(c);
            }
          check_new_runs();
        }

      // Everyone wakes up and ticks: every callback runs.
      for (unsigned c = 0; c < 3; ++c)
        Rcu::leave_idle(cpus[c].get(), &g);
      for (unsigned c = 0; c < 3; ++c)
        ++quiesced[c];
      tick_all(12);
      check_new_runs();
      for (auto const &w : waiters)
        EXPECT_TRUE(w->ran) << "seed " << seed << ": callback " << w->id << " never ran";
      for (auto const &d : cpus)
        EXPECT_EQ(d->len, 0u);
    }
}

}
