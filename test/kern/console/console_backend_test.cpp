// The C library's back-end: line ends become CR LF, each in one write.

#include <gtest/gtest.h>

#include "fake_console.h"
#include "kern/console_backend.h"

namespace {

// Takes at most two bytes per write, or refuses everything.
class Slow_console final : public Console
{
public:
  // The short count makes the back-end call again with the remainder, and -1 makes it give up.
  int write(char const *text, size_t len) override
  {
    if (refuse)
      return -1;
    size_t n = len < 2 ? len : 2;
    text_seen.append(text, n);
    ++calls;
    return static_cast<int>(n);
  }
  Mword get_attributes() const override { return Out; }

  std::string text_seen;
  int calls = 0;
  bool refuse = false;
};

class Console_backend_test : public testing::Test
{
protected:
  // The consoles are locals of the test bodies, so without this the back-end would keep a pointer
  // to a destroyed object. The case without a console also depends on it.
  void TearDown() override { console_backend_set(nullptr); }
};

TEST_F(Console_backend_test, NewlinesBecomeSeparateCrLfWrites)
{
  Fake_console c;
  console_backend_set(&c);
  EXPECT_TRUE(console_backend_write("a\n\nb", 4));
  EXPECT_EQ(c.writes, (std::vector<std::string>{"a", "\r\n", "\r\n", "b"}));
}

TEST_F(Console_backend_test, TextWithoutNewlineIsOneWrite)
{
  Fake_console c;
  console_backend_set(&c);
  EXPECT_TRUE(console_backend_write("hello\n", 6));
  EXPECT_TRUE(console_backend_write("", 0));
  // The empty write succeeds without reaching the console, so it leaves no entry here.
  EXPECT_EQ(c.writes, (std::vector<std::string>{"hello", "\r\n"}));
}

TEST_F(Console_backend_test, PartialWritesAreContinued)
{
  Slow_console c;
  console_backend_set(&c);
  EXPECT_TRUE(console_backend_write("abcde\nf", 7));
  EXPECT_EQ(c.text_seen, "abcde\r\nf");
  // "abcde" goes out as 2 + 2 + 1 bytes, then CR LF fits in one call and "f" takes the last.
  EXPECT_EQ(c.calls, 3 + 1 + 1);
}

TEST_F(Console_backend_test, RefusalIsReported)
{
  Slow_console c;
  c.refuse = true;
  console_backend_set(&c);
  EXPECT_FALSE(console_backend_write("ab", 2));
  // The CR LF path must pass on a refusal too, not just the path for plain text.
  EXPECT_FALSE(console_backend_write("\n", 1));
}

TEST_F(Console_backend_test, NoConsoleDropsTextAsSuccess)
{
  EXPECT_TRUE(console_backend_write("lost\n", 5));
}

}
