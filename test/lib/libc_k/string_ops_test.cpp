// The kernel's memory and string routines against the host's, over many
// sizes and alignments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/libc_k/string_ops.h"

namespace {

// The step of 7 is odd, so any 256 consecutive bytes all differ and a copy that is off by one byte
// shows up. The seed shifts the whole sequence, and the cast keeps the low eight bits of the sum.
std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<unsigned char>(seed * 31 + i * 7);
  return v;
}

TEST(StringOps, MemcpyAllSizesAndAlignments)
{
  for (size_t src_off = 0; src_off < 4; ++src_off)
    for (size_t dst_off = 0; dst_off < 4; ++dst_off)
      for (size_t n = 0; n < 40; ++n)
        {
          // The length doubles as the seed, so the source changes with n. At offset 3 and length
          // 39 the last byte touched is index 41 of 64, and the 0xee bytes around the copy reveal
          // a write outside it.
          auto src = pattern(64, n);
          std::vector<unsigned char> dst(64, 0xee), expect(64, 0xee);
          std::memcpy(expect.data() + dst_off, src.data() + src_off, n);
          EXPECT_EQ(Libc_k::memcpy(dst.data() + dst_off, src.data() + src_off, n), dst.data() + dst_off);
          EXPECT_EQ(dst, expect) << src_off << " " << dst_off << " " << n;
        }
}

TEST(StringOps, MemmoveOverlapsBothWays)
{
  for (int shift = -9; shift <= 9; ++shift)
    for (size_t n = 0; n < 30; ++n)
      {
        auto buf = pattern(64, 3), expect = buf;
        // A negative shift wraps in size_t and the sum still comes out right, so to runs from 7 to
        // 25. The longest move ends at 25 + 29 = 54, inside the buffer. The ranges overlap when n
        // is greater than the distance between them.
        size_t const from = 16, to = from + shift;
        std::memmove(expect.data() + to, expect.data() + from, n);
        Libc_k::memmove(buf.data() + to, buf.data() + from, n);
        EXPECT_EQ(buf, expect) << shift << " " << n;
      }
}

TEST(StringOps, MemsetAllSizesAndAlignments)
{
  for (size_t off = 0; off < 4; ++off)
    for (size_t n = 0; n < 40; ++n)
      {
        std::vector<unsigned char> buf(64, 1), expect(64, 1);
        // memset converts its value to unsigned char, so 0x1a5 has to store 0xa5; the extra bit
        // catches a routine that spreads the int over a word unmasked.
        std::memset(expect.data() + off, 0x1a5, n);
        EXPECT_EQ(Libc_k::memset(buf.data() + off, 0x1a5, n), buf.data() + off);
        EXPECT_EQ(buf, expect) << off << " " << n;
      }
}

// Around the 64-byte rounds of the bulk fill and a whole page, each at
// every alignment, with the bytes on either side left alone.
TEST(StringOps, MemsetOfBlocks)
{
  for (size_t n : { 63u, 64u, 65u, 127u, 128u, 191u, 4096u })
    for (size_t off = 0; off < 4; ++off)
      {
        std::vector<unsigned char> buf(n + 8, 1), expect(n + 8, 1);
        std::fill(expect.begin() + 4 + off, expect.begin() + 4 + off + n, 0xa5);
        EXPECT_EQ(Libc_k::memset(buf.data() + 4 + off, 0x1a5, n), buf.data() + 4 + off);
        EXPECT_EQ(buf, expect) << off << " " << n;
      }
}

// The C standard fixes only the sign of a comparison's result, so the two libraries may return
// different magnitudes.
int sign(int v)
{
  return (v > 0) - (v < 0);
}

TEST(StringOps, Comparisons)
{
  struct Case { char const *a, *b; size_t n; };
  // Bytes compare as unsigned char, so "\x80" must come out greater than "\x7f" even where char is
  // signed. A length of 0 makes different strings equal.
  Case const cases[] = {
    {"", "", 5}, {"a", "", 5}, {"", "a", 5}, {"abc", "abd", 5}, {"abc", "abd", 2},
    {"abc", "abc", 3}, {"ab", "abc", 3}, {"\x80", "\x7f", 1}, {"xyz", "xya", 0},
  };
  for (auto const &c : cases)
    {
      EXPECT_EQ(sign(Libc_k::strcmp(c.a, c.b)), sign(std::strcmp(c.a, c.b))) << c.a << "|" << c.b;
      EXPECT_EQ(sign(Libc_k::strncmp(c.a, c.b, c.n)), sign(std::strncmp(c.a, c.b, c.n))) << c.a << "|" << c.b;
      // memcmp does not stop at a terminator, so the length is cut to the shorter string with its
      // terminator. For "ab" and "abc" with n = 3, m stays 3 and the terminator is compared with
      // 'c'.
      size_t const m = std::min({c.n, std::strlen(c.a) + 1, std::strlen(c.b) + 1});
      EXPECT_EQ(sign(Libc_k::memcmp(c.a, c.b, m)), sign(std::memcmp(c.a, c.b, m))) << c.a << "|" << c.b;
    }
}

TEST(StringOps, LengthsAndSearch)
{
  char const s[] = "kernel console";
  EXPECT_EQ(Libc_k::strlen(s), 14u);
  EXPECT_EQ(Libc_k::strlen(""), 0u);
  EXPECT_EQ(Libc_k::strnlen(s, 4), 4u);
  EXPECT_EQ(Libc_k::strnlen(s, 100), 14u);
  EXPECT_EQ(Libc_k::strchr(s, 'c'), s + 7);
  EXPECT_EQ(Libc_k::strchr(s, 'q'), nullptr);
  EXPECT_EQ(Libc_k::strchr(s, '\0'), s + 14);
}

}
