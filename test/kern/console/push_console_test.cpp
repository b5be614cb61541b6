// The push console's ring.

#include <gtest/gtest.h>

#include "kern/push_console.h"

namespace {

TEST(Push_console, RingKeeps255)
{
  Push_console p;
  for (int i = 0; i < 256; ++i)
    p.push(static_cast<unsigned char>('a' + i % 26));
  int n = 0;
  // Reading starts at the first 'a', so a full ring drops the newest key, not the oldest.
  for (int c; (c = p.getchar(false)) != -1; ++n)
    EXPECT_EQ(c, 'a' + n % 26);
  EXPECT_EQ(n, 255);
  EXPECT_EQ(p.char_avail(), 0);
}

TEST(Push_console, WrapsAroundTheRing)
{
  Push_console p;
  for (int round = 0; round < 600; ++round)
    {
      p.push(static_cast<unsigned char>(round));
      EXPECT_EQ(p.char_avail(), 1);
      // Values up to 255 must come back unsigned, since a -1 would read as an empty ring; '_'
      // turns up at rounds 95 and 351.
      int const byte = round & 0xff;
      EXPECT_EQ(p.getchar(false), byte == '_' ? 13 : byte);
    }
}

TEST(Push_console, UnderscoreReadsAsReturn)
{
  Push_console p;
  p.push('_');
  p.push('x');
  EXPECT_EQ(p.getchar(false), 13);
  EXPECT_EQ(p.getchar(false), 'x');
  EXPECT_EQ(p.getchar(false), -1);
}

TEST(Push_console, OutputIsDiscarded)
{
  Push_console p;
  EXPECT_EQ(p.write("abc", 3), 3);
  // In (0x02) plus Push (0x10).
  EXPECT_EQ(p.get_attributes(), 0x12u);
  EXPECT_EQ(p.state(), 0u);
}

}
