// The fixed-width printers of durations, counters and CPU sets, at every
// threshold and one either side.

#include <gtest/gtest.h>

#include <string>

#include "kern/arm/timer_scaler.h"
#include "kmon/kmon_printers.h"

namespace {

// Runs a printer on a zeroed 64-byte buffer and returns the text up to its first NUL. A size below
// 64 makes the printer cut its output; a larger one would let it write past the array.
template<typename F>
std::string print(F f, unsigned size = 64)
{
  char text[64] = {};
  Strbuf b = { text, int(size) };
  f(&b);
  return text;
}

TEST(Print_time_ns, every_range_and_its_edges)
{
  // Values are cut, not rounded, so 999999 ns stays at 999.999 u. From 1000 s on two units are
  // shown: 10^12 ns are 1000 s, or 16:40 minutes. With a sign asked for, one more column leads the
  // text, blank for 0. At 1000 hours the text is the same for both signs.
  struct { Signed64 ns; bool sign; char const *text; } const cases[] = {
    { 0, true, "   0       " },
    { 0, false, "  0       " },
    { 1, false, "  0.001 u " },
    { 999999, false, "999.999 u " },
    { 1000000, false, "  1.000 ms" },
    { 1500000, false, "  1.500 ms" },
    { -1500000, true, "-  1.500 ms" },
    { 1500000, true, "+  1.500 ms" },
    { 999999999, false, "999.999 ms" },
    { 1000000000, false, "  1.000 s " },
    { 999999999999, false, "999.999 s " },
    { 1000000000000, false, " 16:40 M  " },
    { 59999999999999, false, "999:59 M  " },
    { 60000000000000, false, " 16:40 h  " },
    { 3599999999999999, false, "999:59 h  " },
    { 3600000000000000, true, ">999 h " },
    { -3600000000000000, true, ">999 h " },
  };
  for (auto const &c : cases)
    EXPECT_EQ(print([&](Strbuf *b) { dbg_print_time_ns(b, c.ns, c.sign); }), c.text) << c.ns;
}

TEST(Print_us_short, every_range_and_its_edges)
{
  // The text is four characters wide in every range, and digits that do not fit are dropped: 9999
  // us gives 9.9m, not 10m.
  struct { Unsigned32 us; char const *text; } const cases[] = {
    { 0, "  0u" }, { 999, "999u" }, { 1000, "1.0m" }, { 1500, "1.5m" }, { 9999, "9.9m" },
    { 10000, "10m" }, { 999999, "999m" }, { 1000000, "1.0s" }, { 9999999, "9.9s" },
    { 10000000, " 10s" }, { 99999999, " 99s" }, { 100000000, ">99s" },
  };
  for (auto const &c : cases)
    EXPECT_EQ(print([&](Strbuf *b) { dbg_print_us_short(b, c.us); }), c.text) << c.us;
}

TEST(Print_numbers, hex64_and_dec12)
{
  // Only the low 12 hex digits are kept, so the leading 123 is lost. With a sign, its column takes
  // the place of one digit and 11 remain.
  EXPECT_EQ(print([](Strbuf *b) { dbg_print_hex64(b, 0x123456789abcdefll, false); }), "456789abcdef");
  EXPECT_EQ(print([](Strbuf *b) { dbg_print_hex64(b, -0x10, true); }), "-00000000010");
  EXPECT_EQ(print([](Strbuf *b) { dbg_print_hex64(b, 0, true); }), " 00000000000");
  // The field is 12 wide with one column for the sign, which leaves 11 digits; a magnitude of
  // 10^11 no longer fits and is replaced by the text.
  struct { Signed64 v; bool is_signed; char const *text; } const dec[] = {
    { 99999999999, false, " 99999999999" },
    { 100000000000, false, "    >= 10^11" },
    { -99999999999, true, "-99999999999" },
    { -100000000000, true, "    >= 10^11" },
    { 5, true, "          +5" },
    { 0, true, "           0" },
  };
  for (auto const &c : dec)
    EXPECT_EQ(print([&](Strbuf *b) { dbg_print_dec12(b, c.v, c.is_signed); }), c.text) << c.v;
}

TEST(Print_clock, scales_to_nanoseconds_and_reports_a_cut)
{
  // A 62.5-MHz counter: 16 ns a tick.
  Timer_scaler const ns = Timer_scaler::for_units(62500000, Ns_per_s);
  kmon_ns_scale = &ns;
  // 62500 ticks of 16 ns are 1000000 ns; below, 93750000 ticks are 1.5 s.
  EXPECT_EQ(print([](Strbuf *b) { dbg_print_time_clock(b, 62500, false); }), "  1.000 ms");
  EXPECT_EQ(print([](Strbuf *b) { dbg_print_seconds_clock(b, -93750000, true); }),
            "-  1.500000 s ");
  int cut = 0;
  // Five bytes hold four characters and the NUL, so the text ends after the point and the call
  // returns 1.
  EXPECT_EQ(print([&](Strbuf *b) { cut = dbg_print_time_clock(b, 62500, false); }, 5), "  1.");
  EXPECT_EQ(cut, 1);
  // The global points to a local of this test and must not outlive it.
  kmon_ns_scale = nullptr;
}

TEST(Print_cpu_set, runs_and_single_cpus)
{
  // Each run of set bits becomes one range: 0x0027 has bits 0, 1, 2 and 5 set.
  struct { Unsigned16 mask; char const *text; } const cases[] = {
    { 0x0027, "0-2,5" }, { 0xffaf, "0-3,5,7-15" }, { 0x0001, "0" }, { 0x8000, "15" },
    { 0x0003, "0-1" }, { 0, "" },
  };
  for (auto const &c : cases)
    {
      // This printer writes to standard output and not to a Strbuf, so the print helper cannot be
      // used.
      testing::internal::CaptureStdout();
      dbg_print_cpu_set(c.mask);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.mask;
    }
}

}
