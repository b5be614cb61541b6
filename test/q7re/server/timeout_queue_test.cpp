/*
 * Checks the order in which Timeout_queue fires its timeouts and how they enter and leave it.
 * Handlers append their name to fired, so one string shows both which timeouts ran and in what
 * order. Time is just the number given to fire_expired(); no clock is involved.
 */
#include <gtest/gtest.h>

#include "q7/re/util/timeout_queue.h"

#include <string>

using Q7::Ipc_svr::Timeout_queue;

namespace {

std::string fired;

struct Named_timeout : Q7::Ipc_svr::Timeout
{
  explicit Named_timeout(char n) : name(n) {}
  void on_expiry() override { fired += name; }
  char name;
};

class Timeouts : public ::testing::Test
{
protected:
  void SetUp() override { fired.clear(); }
  // Declared before the timeouts and so destroyed after them: a timeout still queued at the end
  // can unlink itself from a live queue.
  Timeout_queue q;
  Named_timeout a{ 'a' }, b{ 'b' }, c{ 'c' };
};

}

TEST_F(Timeouts, fire_in_expiry_order_up_to_now)
{
  q.add(&b, 200);
  q.add(&a, 100);
  q.add(&c, 300);
  EXPECT_EQ(100u, q.first_expiry());
  // The limit is included, so the timeout at exactly 200 fires too.
  q.fire_expired(200);
  EXPECT_EQ("ab", fired);
  EXPECT_FALSE(a.is_queued());
  EXPECT_TRUE(c.is_queued());
  EXPECT_EQ(300u, q.first_expiry());
}

TEST_F(Timeouts, equal_expiries_fire_in_reverse_order_of_queueing)
{
  q.add(&a, 100);
  q.add(&b, 100);
  q.add(&c, 100);
  q.fire_expired(100);
  EXPECT_EQ("cba", fired);
}

TEST_F(Timeouts, removal_anywhere)
{
  q.add(&a, 100);
  q.add(&b, 200);
  q.add(&c, 300);
  q.remove(&b);
  q.remove(&b);  // harmless when idle
  q.remove(&a);
  EXPECT_EQ(300u, q.first_expiry());
  q.fire_expired(1000);
  EXPECT_EQ("c", fired);
  // An empty queue reports 0, which is why 0 cannot serve as an expiry.
  EXPECT_EQ(0u, q.first_expiry());
}

// Re-arming a queued timeout moves it; linking it twice would corrupt the list.
TEST_F(Timeouts, rearming_a_queued_timeout_moves_it)
{
  q.add(&a, 100);
  q.add(&b, 200);
  q.add(&a, 300);
  q.add(&c, 250);
  q.fire_expired(1000);
  // The order is b at 200, c at 250 and a at its new 300; its old place at 100 is gone.
  EXPECT_EQ("bca", fired);
  EXPECT_EQ(0u, q.first_expiry());
}

// An expiry of 0 would sit at the head for ever and hold back the rest.
TEST_F(Timeouts, zero_expiry_leaves_the_timeout_idle)
{
  q.add(&a, 100);
  q.add(&b, 0);
  EXPECT_FALSE(b.is_queued());
  EXPECT_EQ(100u, q.first_expiry());
  q.add(&a, 0);  // disarms a queued one
  EXPECT_EQ(0u, q.first_expiry());
  q.fire_expired(1000);
  EXPECT_EQ("", fired);
}

TEST_F(Timeouts, destructor_unlinks)
{
  q.add(&a, 100);
  {
    // Goes out of scope while queued between a and b. Had it stayed linked, firing would follow a
    // dangling pointer.
    Named_timeout d('d');
    q.add(&d, 150);
  }
  q.add(&b, 200);
  q.fire_expired(1000);
  EXPECT_EQ("ab", fired);
}

TEST_F(Timeouts, handler_may_queue_again)
{
  struct Rearm : Q7::Ipc_svr::Timeout
  {
    Timeout_queue *q;
    unsigned n = 0;
    void on_expiry() override
    {
      if (++n == 1)
        q->add(this, 500);
    }
  } r;
  r.q = &q;
  q.add(&r, 100);
  q.fire_expired(200);
  EXPECT_EQ(1u, r.n);
  EXPECT_EQ(500u, q.first_expiry());
}
