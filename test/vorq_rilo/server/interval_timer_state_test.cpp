// The interval timer on a clock the test moves by hand.

#include <gtest/gtest.h>

#include <vector>

#include "interval_timer_state.h"

namespace {

using Words = std::vector<std::uint32_t>;

// The four words are interval seconds and microseconds, then value seconds and microseconds. The
// old value is preset to 0xffffffff so that a word set() leaves unwritten is noticed.
Words set(Rilo::Interval_timer_state &t, std::uint64_t now, Words value)
{
  Words old(Rilo::Itimer_words, 0xffffffff);
  t.set(now, value.data(), old.data());
  return old;
}

Words get(Rilo::Interval_timer_state const &t, std::uint64_t now)
{
  Words v(Rilo::Itimer_words, 0xffffffff);
  t.get(now, v.data());
  return v;
}

TEST(IntervalTimer, OneShotHalfASecond)
{
  Rilo::Interval_timer_state t;
  EXPECT_EQ((Words{0, 0, 0, 0}), set(t, 1000, {0, 0, 0, 500000}));
  EXPECT_EQ(501000u, t.expiry());
  EXPECT_EQ((Words{0, 0, 0, 300000}), get(t, 201000));
  // The return value tells whether the timer runs on, not whether it fired: a one-shot gives false
  // and is disarmed by this call.
  EXPECT_FALSE(t.expired(501000));
  EXPECT_FALSE(t.armed());
  EXPECT_EQ((Words{0, 0, 0, 0}), get(t, 600000));
}

TEST(IntervalTimer, PeriodicLateByThreePeriodsFiresOnce)
{
  Rilo::Interval_timer_state t;
  set(t, 0, {1, 0, 0, 500000});
  EXPECT_TRUE(t.expired(500000));
  // The first expiry comes from the value, later ones from the interval: 500000 + 1000000.
  EXPECT_EQ(1500000u, t.expiry());
  // The loader comes back three periods late: one expiry, the next one
  // after now.
  EXPECT_TRUE(t.expired(4600000));
  // Steps are counted from the old expiry and not from now, so the half-second phase is kept.
  EXPECT_EQ(5500000u, t.expiry());
  EXPECT_TRUE(t.expired(5500000)) << "an expiry exactly at now has passed";
  EXPECT_EQ(6500000u, t.expiry());
  EXPECT_EQ((Words{1, 0, 0, 900000}), get(t, 5600000));
}

TEST(IntervalTimer, ResetReportsAndDisarms)
{
  Rilo::Interval_timer_state t;
  set(t, 0, {0, 100000, 2, 250000});
  EXPECT_EQ((Words{0, 100000, 1, 250000}), set(t, 1000000, {0, 100000, 0, 100000}))
      << "a second setitimer reports the first and re-arms";
  EXPECT_EQ(1100000u, t.expiry());
  // The interval of 5 seconds is dropped along with the zero value, as the get() below shows.
  EXPECT_EQ((Words{0, 100000, 0, 50000}), set(t, 1050000, {5, 0, 0, 0}));
  EXPECT_FALSE(t.armed()) << "a zero value disarms whatever the interval";
  EXPECT_EQ((Words{0, 0, 0, 0}), get(t, 1050000));
  EXPECT_EQ((Words{0, 0, 0, 0}), set(t, 2000000, {0, 0, 0, 0}));
}

TEST(IntervalTimer, LongestValuesDoNotOverflow)
{
  Rilo::Interval_timer_state t;
  // The sum is about 2.1e15 microseconds, far beyond 32 bits, so both the product and the addition
  // need 64.
  std::uint64_t const now = 0x123456789abull;
  set(t, now, {0x7fffffff, 999999, 0x7fffffff, 999999});
  EXPECT_EQ((Words{0x7fffffff, 999999, 0x7fffffff, 999999}), get(t, now));
}

}
