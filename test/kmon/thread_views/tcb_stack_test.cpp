// The kernel-stack part of the TCB view over a made-up 4-KiB block: line
// geometry, colours of the cursor and the entry frame, unreadable words,
// and the dump's runs of zeros and its skip below the stack pointer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmon/tcb_stack.h"

namespace {

Address const Base = 0xf0123000;

std::vector<Mword> block(Kmon_stack::Words);
Address unmapped_from = ~Address(0);

bool fake_read(Address a, Mword *v)
{
  if (a >= unmapped_from || a < Base || a >= Base + Kmon_stack::Block_size)
    return false;
  *v = block[(a - Base) / 4];
  return true;
}

std::string printed(Kmon_stack const &s, Address sp)
{
  testing::internal::CaptureStdout();
  s.print_dump(sp);
  return testing::internal::GetCapturedStdout();
}

class Stack_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::fill(block.begin(), block.end(), 0);
    unmapped_from = ~Address(0);
  }
  Kmon_stack s = { Base, 80, fake_read, nullptr, false };
};

TEST_F(Stack_test, Geometry)
{
  EXPECT_EQ(s.words_per_line(), 7u);
  EXPECT_EQ(s.bytes_per_line(), 28u);
  EXPECT_EQ(s.lines(), 147u);
  EXPECT_TRUE(s.in_frame(Base + 4096 - 20));
  EXPECT_FALSE(s.in_frame(Base + 4096 - 24));
  Kmon_stack wide = { Base, 100, fake_read, nullptr, false };
  EXPECT_EQ(wide.words_per_line(), 9u);
}

TEST_F(Stack_test, TheLastLineShowsTheFrameInCyanAndDashesPastTheBlock)
{
  block[1023] = 0x600001da;
  testing::internal::CaptureStdout();
  s.print_line(146, Base + 146 * 28);
  std::string const out = testing::internal::GetCapturedStdout();
  // Line 146 starts at 0xff8: two words of the block, both in the frame.
  EXPECT_EQ(out, "   3ff8  \033[33;1m00000000\033[m \033[36;1m600001da\033[m -------- -------- -------- -------- --------");
}

TEST_F(Stack_test, TheDumpSkipsZeroRunsAndTheStackBelowSp)
{
  // Garbage low in the stack after two empty lines, the frames near sp.
  for (unsigned w = 140; w < 150; ++w)
    block[w] = 0xa5a5a5a5;
  Address const sp = Base + 0xf00;
  for (unsigned w = 0xee0 / 4; w < 1024; w += 9)
    block[w] = w;
  std::string const out = printed(s, sp);
  std::vector<std::string> lines;
  for (size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1)
    lines.push_back(out.substr(p, q - p));
  ASSERT_GE(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0], "         --- zeros ---") << "lines 18 and 19 are empty";
  EXPECT_EQ(lines[1], "         --- skipped stack below kernel SP ---") << "the garbage at 0x230";
  EXPECT_EQ(lines[2], "         --- zeros ---") << "from line 132, five before sp's";
  EXPECT_EQ(lines[3].rfind("   3ee0 ", 0), 0u) << out;
  EXPECT_EQ(out.find("   3230 "), std::string::npos) << out;
  size_t skipped = 0;
  for (std::string const &l : lines)
    skipped += l == "         --- skipped stack below kernel SP ---";
  EXPECT_EQ(skipped, 1u) << out;
  EXPECT_NE(out.find("   3efc "), std::string::npos) << "sp's line\n" << out;
}

TEST_F(Stack_test, NonZeroWordsFarBelowSpAreSkippedOnce)
{
  for (unsigned w = 126; w < 1024; ++w)
    block[w] = 0x11111111;
  std::string const out = printed(s, Base + 0xf00);
  EXPECT_EQ(out.rfind("         --- skipped stack below kernel SP ---\n", 0), 0u) << out;
  // sp lies in line 137 (0xefc..0xf17): the dump goes on from line 132.
  size_t const after = out.find('\n');
  EXPECT_EQ(out.substr(after + 1, 8), "   3e70 ") << out;
}

TEST_F(Stack_test, UnreadableLinesCountAsZeros)
{
  unmapped_from = Base + 0x800;
  block[200] = 5;
  std::string const out = printed(s, Base + 0x300);
  EXPECT_NE(out.find("   3310 "), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 23), "         --- zeros ---\n") << out;
}

}
