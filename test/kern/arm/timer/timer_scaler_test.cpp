// The timer scalers against exact arithmetic over a table of counter
// frequencies, and the tick interval with the slowed tick.

#include <gtest/gtest.h>

#include <random>

#include "exact_scale.h"
#include "kern/arm/timer_scaler.h"

namespace {

struct Freq_case
{
  Unsigned32 freq;
  Unsigned32 interval;
  Timer_scaler us, ns;
};

// Expected values worked out by hand from the rule: shift is the smallest
// with freq > units >> shift, multiplier = units * 2^(32 - shift) / freq.
Freq_case const freq_cases[] = {
  {24000000, 24000, {178956970, 0}, {2796202666u, 6}},
  {62500000, 62500, {68719476, 0}, {2147483648u, 5}},
  {1000000000, 1000000, {4294967, 0}, {2147483648u, 1}},
  {32768, 32, {4096000000u, 5}, {4000000000u, 15}},
};

class Scaler_freq : public testing::TestWithParam<Freq_case>
{};

INSTANTIATE_TEST_SUITE_P(Frequencies, Scaler_freq, testing::ValuesIn(freq_cases),
                         [](auto const &info) { return std::to_string(info.param.freq); });

TEST_P(Scaler_freq, scalers_and_interval)
{
  Freq_case const &f = GetParam();
  Timer_scaler us = Timer_scaler::for_units(f.freq, Us_per_s);
  Timer_scaler ns = Timer_scaler::for_units(f.freq, Ns_per_s);
  EXPECT_EQ(us.mul, f.us.mul);
  EXPECT_EQ(us.shift, f.us.shift);
  EXPECT_EQ(ns.mul, f.ns.mul);
  EXPECT_EQ(ns.shift, f.ns.shift);

  Tick_interval t;
  t.set_freq(f.freq);
  EXPECT_EQ(t.interval(), f.interval);
}

// Result never above the exact value, and below it by at most what the
// truncated multiplier loses over c ticks plus one.
TEST_P(Scaler_freq, scaling_stays_within_truncation_of_exact)
{
  Freq_case const &f = GetParam();
  std::mt19937_64 rnd(f.freq);
  for (Unsigned32 units : {Unsigned32(Us_per_s), Unsigned32(Ns_per_s)})
    {
      Timer_scaler s = Timer_scaler::for_units(f.freq, units);
      // Counter values up to what a 64-bit result can hold after scaling.
      uint64_t limit = f.freq >= units ? ~uint64_t(0) : exact_scale(~uint64_t(0), f.freq, units);
      std::vector<uint64_t> counts = {0, 1, f.freq - 1, f.freq, 0xffffffffull,
                                      0x100000000ull, limit};
      for (int i = 0; i < 2000; ++i)
        counts.push_back((limit == ~uint64_t(0) ? rnd() : rnd() % (limit + 1)) >> (rnd() % 64));
      for (uint64_t c : counts)
        {
          uint64_t got = s.scale(c);
          ASSERT_EQ(got, reference_fixed_point(c, s.mul, s.shift)) << "c=" << c;
          uint64_t exact = exact_scale(c, units, f.freq);
          ASSERT_LE(got, exact) << "c=" << c << " units=" << units;
          ASSERT_LE(exact - got, (c >> (32 - s.shift)) + 1) << "c=" << c << " units=" << units;
        }
    }
}

TEST(Scaler, five_seconds_at_24_mhz_truncate)
{
  Timer_scaler us = Timer_scaler::for_units(24000000, Us_per_s);
  Timer_scaler ns = Timer_scaler::for_units(24000000, Ns_per_s);
  EXPECT_EQ(us.scale(120000000), 4999999u);
  EXPECT_EQ(ns.scale(120000000), 4999999998ull);
}

TEST(Scaler, multiplier_is_the_largest_that_fits)
{
  // Over many frequencies the multiplier is exact up to truncation and no
  // larger shift would be needed.
  for (Unsigned32 freq = 1000; freq < 2000000000u; freq += freq / 7 + 1)
    for (Unsigned32 units : {Unsigned32(Us_per_s), Unsigned32(Ns_per_s)})
      {
        Timer_scaler s = Timer_scaler::for_units(freq, units);
        ASSERT_LE(s.shift, 31u);
        if (s.shift < 31)
          {
            ASSERT_GT(freq, units >> s.shift) << freq;
          }
        if (s.shift > 0)
          {
            ASSERT_LE(freq, units >> (s.shift - 1)) << freq;
          }
        uint64_t dividend = uint64_t(units) << (32 - s.shift);
        ASSERT_EQ(s.mul, dividend / freq) << freq;
      }
}

TEST(Tick_interval, slow_tick_multiplies_once)
{
  Tick_interval t;
  t.set_freq(62500000);
  t.enter_slow_tick();
  t.enter_slow_tick();
  EXPECT_EQ(t.interval(), 625000u);
  t.leave_slow_tick();
  EXPECT_EQ(t.interval(), 62500u);
  t.leave_slow_tick();
  EXPECT_EQ(t.interval(), 62500u);
}

}
