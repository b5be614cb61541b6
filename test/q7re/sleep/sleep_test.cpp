/*
 * Checks how sleeping times are encoded and that sleeping, yielding and blocking are receives that
 * differ in their timeout. The fake kernel moves its clock instead of waiting, so the tests can
 * read off the time slept.
 */
#include "fake_kernel.h"

#include "q7/sleep.h"

#include <cerrno>
#include <ctime>

#include <sched.h>

// A half holds the mantissa m in its low ten bits and the exponent e above, for m * 2^e
// microseconds, rounded down. For 1000000, shifting by 10 gives m = 976, so the half is 10 << 10 |
// 976 = 0x2bd0. Since a half of 0 means forever, a time of zero is written as e = 1, m = 0.
TEST(Timeout_encoding, relative_receive_halves)
{
  struct Case
  {
    uint64_t us;
    uint16_t half;
  } const cases[] = {
    { 0, 0x0400 },
    { 1, 0x0001 },
    { 1000, 0x03e8 },          // 1 ms: e = 0, m = 1000
    { 1023, 0x03ff },
    { 1024, 0x0600 },          // 11 bits: e = 1, m = 512
    { 1000000, 0x2bd0 },       // 1 s: e = 10, m = 976
    { (1ull << 41) - 1, 0x7fff },
    { 1ull << 41, 0 },         // forever
    { ~0ull, 0 },
  };
  for (Case const &c : cases)
    EXPECT_EQ(c.half, q7_timeout_rel_floor_us(c.us)) << c.us;
}

using Sleep = Fake_kernel_test;

TEST_F(Sleep, receive_from_nobody_until_the_timeout)
{
  q7_sleep(1000);
  auto calls = k.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(0u, calls[0].tag);
  EXPECT_EQ(0xfffff802u, calls[0].sel);
  EXPECT_EQ(0x2bd0u, calls[0].timeout);
  // Rounding down makes the second 999424 us long, 576 us short.
  EXPECT_EQ(976u << 10, k.clock);
}

TEST_F(Sleep, zero_returns_at_once)
{
  q7_sleep(0);
  ASSERT_EQ(1u, k.calls().size());
  EXPECT_EQ(0x0400u, k.calls()[0].timeout);
  EXPECT_EQ(0u, k.clock);
}

// 4294967295 ms is past 2^41 us: the half is 0, the sleep never ends.
TEST_F(Sleep, beyond_the_largest_relative_time_sleeps_for_ever)
{
  EXPECT_THROW(q7_sleep(0xffffffffu), Fake::Blocked_forever);
  EXPECT_EQ(0u, k.calls()[0].timeout);
}

TEST_F(Sleep, other_outcomes_are_printed)
{
  struct Case
  {
    q7_umword_t error;
    char const *line;
  } const cases[] = {
    { 0x7, "q7_sleep(): IPC error 07\n" },   // receive canceled
    { 0, "q7_sleep(): IPC error 00\n" },     // no error at all
  };
  for (Case const &c : cases)
    {
      k.sleep_error = c.error;
      u->error = 0;
      testing::internal::CaptureStdout();
      q7_usleep(10);
      // Moves buffered text out before the capture is read.
      fflush(stdout);
      EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
    }
}

TEST_F(Sleep, yield_ends_at_once)
{
  EXPECT_EQ(0, sched_yield());
  ASSERT_EQ(1u, k.calls().size());
  EXPECT_EQ(0xfffff802u, k.calls()[0].sel);
  // The receive half is 0x0400, a time of zero, so the call returns without waiting.
  EXPECT_EQ(0x04000400u, k.calls()[0].timeout);
}

TEST_F(Sleep, block_forever_waits_without_timeout)
{
  EXPECT_THROW(q7_block_forever(), Fake::Blocked_forever);
  EXPECT_EQ(0u, k.calls()[0].timeout);
}
