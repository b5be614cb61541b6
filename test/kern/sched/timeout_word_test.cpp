// Decoding and encoding the halves of the IPC timeout pair.

#include <gtest/gtest.h>

#include "kern/timeout_word.h"
#include "q7/timeout.h"

namespace {

TEST(Timeout_word, halves_decode_per_table)
{
  Unsigned32 utcb[128] = {};
  // The offsets are in bytes, hence the division by 4. An index advances by one 32-bit word and
  // names the low word of a 64-bit time, so index 56 reads 0x104 + 56 * 4 = 0x1e4 and the high
  // word at 0x1e8.
  utcb[0x104 / 4] = 5000;                  // index 0: 5000
  utcb[0x1e4 / 4] = 0x1;                   // index 56: 0x2_00000001
  utcb[0x1e8 / 4] = 0x2;
  Unsigned64 const now = 1000;
  struct Case { Unsigned16 half; Timeout_half::Kind kind; Unsigned64 expiry; };
  // A relative half is m << e, with m in bits 0 to 9 and e in bits 10 to 14: 0x0801 has m = 1 and
  // e = 2, which gives 4. Bit 15 marks an absolute time, whose low 6 bits are the index.
  Case const cases[] = {
    { 0x0000, Timeout_half::Infinite, 0 },
    { 0x0400, Timeout_half::Zero, 0 },       // the form user code writes for zero
    { 0x7c00, Timeout_half::Zero, 0 },       // m = 0 with the largest exponent
    { 0x0001, Timeout_half::Finite, now + 1 },
    { 0x03ff, Timeout_half::Finite, now + 1023 },
    { 0x0801, Timeout_half::Finite, now + 4 },
    { 0x7fff, Timeout_half::Finite, now + (Unsigned64(1023) << 31) },  // largest relative
    { 0x8000, Timeout_half::Finite, 5000 },
    { 0x8038, Timeout_half::Finite, 0x200000001ull },
    { 0x803f, Timeout_half::Finite, 0x200000001ull },  // index clamped to 56
  };
  for (Case const &c : cases)
    {
      Timeout_half h = Timeout_half::decode(c.half, now, utcb);
      EXPECT_EQ(h.kind, c.kind) << std::hex << c.half;
      // The expiry has a meaning for finite timeouts alone, so it is not compared for the other
      // kinds.
      if (c.kind == Timeout_half::Finite)
        {
          EXPECT_EQ(h.expiry, c.expiry) << std::hex << c.half;
        }
    }
}

TEST(Timeout_word, absolute_time_not_after_now_is_zero)
{
  Unsigned32 utcb[128] = {};
  utcb[0x104 / 4] = 1000;
  EXPECT_EQ(Timeout_half::decode(0x8000, 1000, utcb).kind, Timeout_half::Zero);
  EXPECT_EQ(Timeout_half::decode(0x8000, 999, utcb).kind, Timeout_half::Finite);
}

TEST(Timeout_word, relative_encoding_rounds_up_and_saturates)
{
  struct Case { Unsigned64 us; Unsigned16 half; };
  // The smallest exponent that fits is used: 1025 exceeds 1023, so e = 1 and m = 513, which waits
  // 1026 and never less than asked.
  Case const cases[] = {
    { 0, 0x0400 },
    { 1, 0x0001 },
    { 1023, 0x03ff },
    { 1024, 0x0600 },           // 512 * 2
    { 1025, 0x0601 },           // rounded up to 513 * 2
    { Unsigned64(1023) << 31, 0x7fff },
    { ~Unsigned64(0), 0x7fff },
  };
  for (Case const &c : cases)
    EXPECT_EQ(q7_timeout_rel_us(c.us), c.half) << c.us;
  // The first argument lands in the upper 16 bits.
  EXPECT_EQ(q7_timeout(0x0400, 0x8003), 0x04008003u);
  EXPECT_EQ(q7_timeout_abs(70), 0x8006);
}

}
