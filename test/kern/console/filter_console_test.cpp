// The escape-sequence filter: byte streams from the terminal to key codes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_console.h"
#include "fake_platform.h"
#include "kern/filter_console.h"

namespace {

// One script of typed bytes and the reads it must give. Each row runs on its own filter and
// console, so no buffered byte carries over to the next row.
struct Case
{
  char const *name;
  std::string typed;
  std::vector<int> expected;   // successive non-blocking reads, ending with -1
};

class Filter_console_test : public testing::Test
{
protected:
  // The delay counters are globals and would otherwise include the waits of earlier tests.
  void SetUp() override { Fake_platform::reset(); }

  // Reads until -1 (at most 50 times) and returns everything read.
  std::vector<int> read_all(Filter_console &f)
  {
    std::vector<int> got;
    // The bound ends the loop if a filter never reports -1; the longest expected result here has
    // 33 entries.
    for (int i = 0; i < 50; ++i)
      {
        int c = f.getchar(false);
        got.push_back(c);
        if (c == -1)
          break;
      }
    return got;
  }

  Fake_console inner;
  // Declared after inner, whose address it takes. The 400 sets how long it waits for the rest of a
  // sequence.
  Filter_console filter{&inner, 400, Console::Enabled};
};

TEST_F(Filter_console_test, SequencesToKeyCodes)
{
  Case const cases[] = {
    {"plain bytes", "ab", {'a', 'b', -1}},
    {"escape alone", "\033", {0x101, -1}},
    {"delete", "\033[3~", {0x1ae, -1}},
    {"insert", "\033[2~", {0x1b0, -1}},
    {"home variants", "\033[1~\033[7~\033[H\033OH", {0x1b7, 0x1b7, 0x1b7, 0x1b7, -1}},
    {"end variants", "\033[4~\033[8~\033[F\033OF", {0x1b1, 0x1b1, 0x1b1, 0x1b1, -1}},
    {"page up and down", "\033[5~\033[6~", {0x1b9, 0x1b3, -1}},
    {"cursor keys", "\033[A\033[B\033[C\033[D", {0x1b8, 0x1b2, 0x1b6, 0x1b4, -1}},
    {"cursor keys, application mode", "\033OA\033OB\033OC\033OD", {0x1b8, 0x1b2, 0x1b6, 0x1b4, -1}},
    {"F1 variants", "\033[P\033OP\033[11~", {0x1c0, 0x1c0, 0x1c0, -1}},
    {"modifier parameter after the key number", "\033[3;5~", {0x1ae, -1}},
    {"unknown final byte is replayed", "\033[X", {27, '[', 'X', -1}},
    {"unknown second byte is replayed", "\033x", {27, 'x', -1}},
    {"unknown number is swallowed", "\033[9~z", {'z', -1}},
    {"swallowed sequence leaves nothing for the next replay", "\033[9~\033[X", {27, '[', 'X', -1}},
    {"key after a replay", "\033[Xq", {27, '[', 'X', 'q', -1}},
  };
  for (auto const &c : cases)
    {
      Fake_console in;
      Filter_console f(&in, 400, Console::Enabled);
      in.type(c.typed);
      EXPECT_EQ(read_all(f), c.expected) << c.name;
      // A replayed or swallowed sequence must leave the buffer empty, or its bytes would turn up
      // in front of the next key.
      EXPECT_EQ(f.buffered(), 0u) << c.name;
    }
}

TEST_F(Filter_console_test, EscapeAloneWaitsTheShortWait)
{
  inner.type("\033");
  EXPECT_EQ(filter.getchar(false), 0x101);
  // 401 tries, 25 µs apart: about 10 ms.
  EXPECT_EQ(inner.reads, 1u + 401u);
  EXPECT_EQ(Fake_platform::delays, 400u);
  EXPECT_EQ(Fake_platform::delayed_us, 10000u);
}

TEST_F(Filter_console_test, EscapeOnAConsoleWithoutUartAttributeIsAKeyAtOnce)
{
  Fake_console in(Console::Out | Console::In);
  Filter_console f(&in, 400, Console::Enabled);
  in.type("\033[A");
  // Without the Uart attribute the filter doesn't wait for a sequence, so the bytes after the
  // escape arrive as ordinary keys.
  EXPECT_EQ(read_all(f), (std::vector<int>{0x101, '[', 'A', -1}));
  EXPECT_EQ(Fake_platform::delays, 0u);
}

TEST_F(Filter_console_test, OverlongSequenceKeepsThirtyTwoBytes)
{
  std::string seq = "\033[" + std::string(40, '1') + "X";
  inner.type(seq);
  auto got = read_all(filter);
  // The sequence has 43 bytes: escape, '[', 40 digits and 'X'. The first 32 are replayed, and the
  // other 11 are consumed but lost, since the next read gives -1.
  std::vector<int> expected(seq.begin(), seq.begin() + 32);
  expected.push_back(-1);
  EXPECT_EQ(got, expected);
}

TEST_F(Filter_console_test, SequenceCutByTheWaitGoesOnWithTheNextBytes)
{
  inner.type("\033[");
  EXPECT_EQ(filter.getchar(false), -1);
  // The inner console is empty here, so the answer comes from the two bytes the filter still
  // holds. Unlike a lone escape, a started sequence is kept when the wait runs out, and the 'B'
  // below completes it to a cursor key.
  EXPECT_EQ(filter.char_avail(), 1);
  inner.type("B");
  EXPECT_EQ(filter.getchar(false), 0x1b2);
  EXPECT_EQ(filter.buffered(), 0u);
}

TEST_F(Filter_console_test, DisabledInnerInputReadsNothing)
{
  inner.type("a");
  inner.set_state(Console::Output_enabled);
  // Even a blocking read has to return, as no input can arrive while the inner console's input is
  // off.
  EXPECT_EQ(filter.getchar(true), -1);
  EXPECT_EQ(filter.char_avail(), -1);
  EXPECT_EQ(inner.reads, 0u);
}

TEST_F(Filter_console_test, WriteGoesThroughOnlyWhenInnerOutputIsEnabled)
{
  EXPECT_EQ(filter.write("abc", 3), 3);
  inner.set_state(Console::Input_enabled);
  // The dropped text is reported as fully written, so a caller that continues partial writes
  // doesn't repeat it.
  EXPECT_EQ(filter.write("de", 2), 2);
  EXPECT_EQ(inner.output(), "abc");
}

TEST_F(Filter_console_test, CharAvailAndAttributesComeFromInner)
{
  EXPECT_EQ(filter.char_avail(), 0);
  inner.type("x");
  EXPECT_EQ(filter.char_avail(), 1);
  EXPECT_EQ(filter.get_attributes(), inner.get_attributes());
}

}
