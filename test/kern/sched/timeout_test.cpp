// The timeout queue against a model of (expiry, arrival) pairs.

#include "sched_fixture.h"

#include <algorithm>

#include "kernel_shim.h"
#include <random>

namespace {

// A timeout that logs its expiry.
class Logged_timeout final : public Timeout
{
public:
  // Records the firing in the shared log, so the order of the entries is the order in which the
  // queue expired the timeouts. The return value is the hint that do_timeouts() combines and hands
  // back.
  bool expired() override
  {
    log->push_back(id);
    return resched;
  }
  int id = 0;
  bool resched = false;
  // Must point to a vector before the timeout can fire, since expired() dereferences it; arm()
  // sets it.
  std::vector<int> *log = nullptr;
};

class Timeout_test : public Sched_fixture
{
protected:
  Timeout_queue &q() { return Timeout_queue::timeout_queue.cpu(0); }
  // Sets id and log before the timeout enters the queue, then queues it for time e. The timeout
  // must be idle, because set() asserts !is_set().
  void arm(Logged_timeout &t, int id, Unsigned64 e)
  {
    t.id = id;
    t.log = &log;
    t.set(e, 0);
  }
  std::vector<int> log;
};

TEST_F(Timeout_test, random_sequences_expire_in_model_order)
{
  // The fixed seed repeats the same sequence on each run, so the step number in a failure message
  // is enough to find it again.
  std::mt19937 rng(11);
  std::vector<Logged_timeout> ts(40);
  struct Armed { Unsigned64 expiry; int seq; int id; };
  std::vector<Armed> model;
  Unsigned64 now = 0;
  int seq = 0;
  for (int step = 0; step < 3000; ++step)
    {
      int id = rng() % ts.size();
      Logged_timeout &t = ts[id];
      switch (rng() % 3)
        {
        case 0:
          // An armed timeout is left alone here, as a second set() without a reset() would trip
          // the assertion.
          if (!t.is_set())
            {
              // The expiry may equal now, and it may lie more than one turn of 8 * 4096 = 32768
              // ahead, so some timeouts share a bucket with much earlier ones.
              Unsigned64 e = now + rng() % 50000;
              arm(t, id, e);
              model.push_back({ e, seq++, id });
            }
          break;
        case 1:
          // Also runs on idle timeouts; then the model has no entry with this id and the erase
          // removes nothing.
          t.reset();
          model.erase(std::remove_if(model.begin(), model.end(),
                                     [&](Armed const &a) { return a.id == id; }),
                      model.end());
          break;
        case 2:
          {
            Unsigned64 before = now;
            // Mostly small steps, with now and then one long enough to pass the whole ring of
            // buckets. A step of 0 is possible too.
            now += rng() % (rng() % 8 ? 6000 : 40000);
            // After a gap of more than 7 buckets every bucket is visited
            // from the first, so only the set of expired ones is ordered.
            bool ordered = (now >> 12) - (before >> 12) <= 7;
            log.clear();
            q().do_timeouts(now);
            // Due ones, by expiry; equal expiries latest arrival first.
            std::vector<Armed> due;
            for (Armed const &a : model)
              if (a.expiry <= now)
                due.push_back(a);
            // For example, (5000, seq 1), (5000, seq 2) and (4000, seq 3) sort to seq 3, 2, 1.
            std::sort(due.begin(), due.end(), [](Armed const &x, Armed const &y) {
              return x.expiry != y.expiry ? x.expiry < y.expiry : x.seq > y.seq;
            });
            std::vector<int> want;
            for (Armed const &a : due)
              want.push_back(a.id);
            // Both sides are sorted by id, which still catches a missing, extra or doubled expiry.
            if (!ordered)
              {
                std::sort(log.begin(), log.end());
                std::sort(want.begin(), want.end());
              }
            ASSERT_EQ(log, want) << "step " << step << " now " << now;
            model.erase(std::remove_if(model.begin(), model.end(),
                                       [&](Armed const &a) { return a.expiry <= now; }),
                        model.end());
            for (int i : log)
              EXPECT_TRUE(ts[i].has_hit());
            break;
          }
        }
      // What the model still holds must still be queued, so a timeout dropped without firing is
      // noticed in the same step.
      for (Armed const &a : model)
        ASSERT_TRUE(ts[a.id].is_set());
    }
  // The queue outlives this test body, so the timeouts still armed have to leave it before the
  // vector that owns them is destroyed.
  for (auto &t : ts)
    t.reset();
}

TEST_F(Timeout_test, equal_expiries_fire_in_reverse_order_of_insertion)
{
  Logged_timeout a, b, c;
  arm(a, 1, 5000);
  arm(b, 2, 5000);
  arm(c, 3, 5000);
  // A timeout is due when its expiry equals now, not just when it has passed.
  q().do_timeouts(5000);
  EXPECT_EQ(log, (std::vector<int>{ 3, 2, 1 }));
}

TEST_F(Timeout_test, far_timeout_in_a_visited_bucket_waits)
{
  Logged_timeout near, far;
  arm(near, 1, 1000);
  // 1000 >> 12 is 0 and 33768 >> 12 is 8, which is 0 again modulo 8 buckets.
  arm(far, 2, 1000 + 8 * 4096);      // the same bucket, one turn later
  EXPECT_EQ(Timeout_queue::bucket_of(1000), Timeout_queue::bucket_of(1000 + 8 * 4096));
  q().do_timeouts(2000);
  EXPECT_EQ(log, (std::vector<int>{ 1 }));
  EXPECT_TRUE(far.is_set());
  q().do_timeouts(1000 + 8 * 4096);
  EXPECT_EQ(log, (std::vector<int>{ 1, 2 }));
}

TEST_F(Timeout_test, long_gap_visits_every_bucket)
{
  std::vector<Logged_timeout> ts(8);
  for (int i = 0; i < 8; ++i)
    arm(ts[i], i, 100 + i * 4096);
  // One timeout lies in each of the 8 buckets, at 100, 4196 and so on to 28772. The jump is 40
  // buckets long, so the count is checked and not the order.
  q().do_timeouts(40 * 4096);
  EXPECT_EQ(log.size(), 8u);
}

TEST_F(Timeout_test, reset_of_a_queued_and_an_idle_timeout)
{
  Logged_timeout a, b, c;
  arm(a, 1, 3000);
  arm(b, 2, 3100);
  arm(c, 3, 3200);
  b.reset();
  // The second reset() finds b idle and must leave the neighbours' links intact, which the firing
  // of a and c then shows.
  b.reset();
  EXPECT_FALSE(b.is_set());
  q().do_timeouts(4000);
  EXPECT_EQ(log, (std::vector<int>{ 1, 3 }));
}

TEST_F(Timeout_test, reprogrammed_timeout_fires_at_its_new_time)
{
  Logged_timeout a;
  arm(a, 1, 3000);
  a.reset();
  a.set(20000, 0);
  q().do_timeouts(4000);
  EXPECT_TRUE(log.empty());
  q().do_timeouts(20000);
  EXPECT_EQ(log, (std::vector<int>{ 1 }));
}

TEST_F(Timeout_test, resched_hints_are_combined)
{
  Logged_timeout a, b;
  arm(a, 1, 10);
  arm(b, 2, 20);
  // a expires first and returns false, b follows with true, and the result for the whole call is
  // true.
  b.resched = true;
  EXPECT_TRUE(q().do_timeouts(30));
}

TEST_F(Timeout_test, queue_holds_other_than_the_one_excluded)
{
  Logged_timeout slice, a, b;
  EXPECT_FALSE(q().holds_other_than(&slice));
  arm(slice, 1, 3000);
  EXPECT_FALSE(q().holds_other_than(&slice));
  // With nullptr nothing is excluded, so slice itself counts.
  EXPECT_TRUE(q().holds_other_than(nullptr));
  arm(a, 2, 3000 + 5 * 4096);        // another bucket
  EXPECT_TRUE(q().holds_other_than(&slice));
  a.reset();
  arm(b, 3, 3001);                    // behind it in the same bucket
  EXPECT_TRUE(q().holds_other_than(&slice));
  // Fires slice as well as b, which leaves the queue empty.
  q().do_timeouts(3001);
  EXPECT_FALSE(q().holds_other_than(&slice));
}

TEST_F(Timeout_test, set_checks_its_preconditions)
{
  Logged_timeout a;
  arm(a, 1, 10);
  try
    {
      a.set(20, 0);
      FAIL();
    }
  catch (Kernel_assertion const &e)
    {
      EXPECT_EQ(e.expr, "!is_set()");
    }
  a.reset();
  // a is idle by now, so the assertion expected next comes from the missing CPU lock.
  cpu_lock.clear();
  EXPECT_THROW(a.set(20, 0), Kernel_assertion);
}

}
