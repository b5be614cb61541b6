// The console buffer's ring: wrapping, the last lines, searching, a write
// longer than the ring, and the notes for no buffer and an empty one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmon/kmon_console_ring.h"

namespace {

class Console_ring : public testing::Test
{
protected:
  void attach(unsigned size)
  {
    storage.assign(size, 0);
    ring.attach(storage.data(), size);
  }

  void write(std::string const &s) { ring.write(s.data(), s.size()); }

  std::string show(int n)
  {
    testing::internal::CaptureStdout();
    ring.show(n);
    return testing::internal::GetCapturedStdout();
  }

  std::string search(char const *text)
  {
    testing::internal::CaptureStdout();
    ring.search(text);
    return testing::internal::GetCapturedStdout();
  }

  std::vector<char> storage;
  Kmon_console_ring ring;
};

TEST_F(Console_ring, no_buffer_and_an_empty_one)
{
  ring.attach(nullptr, 4096);
  EXPECT_EQ(show(1), "use -out_buf=<size> to enable output buffer\n");
  EXPECT_EQ(search("x"), "use -out_buf=<size> to enable output buffer\n");
  attach(0);
  EXPECT_FALSE(ring.exists());
  attach(64);
  EXPECT_EQ(show(0), "<empty>\n");
}

TEST_F(Console_ring, the_last_lines)
{
  attach(4096);
  write("first\nsecond\r\nthird\n\n");
  EXPECT_EQ(show(1), "third\n\n\n");
  EXPECT_EQ(show(2), "second\nthird\n\n\n");
  EXPECT_EQ(show(9), "first\nsecond\nthird\n\n\n");
  // No count, or one below 1 ("B-5"), is everything.
  EXPECT_EQ(show(0), "first\nsecond\nthird\n\n\n");
  EXPECT_EQ(show(-5), show(0));
}

TEST_F(Console_ring, wrapping_keeps_the_newest_bytes)
{
  attach(16);
  write("0123456789");
  write("abcdefghij");
  EXPECT_EQ(ring.fill(), 16u);
  EXPECT_EQ(show(0), "456789abcdefghij\n");

  // After 10000 bytes a 4096-byte ring holds the last 4096 of them.
  attach(4096);
  std::string all;
  int i = 0;
  for (; all.size() < 10000; ++i)
    all += "line " + std::to_string(i) + "\n";
  for (size_t at = 0; at < all.size(); at += 333)
    write(all.substr(at, 333));
  EXPECT_EQ(show(1), "line " + std::to_string(i - 1) + "\n\n");
  EXPECT_EQ(ring.fill(), 4096u);
}

TEST_F(Console_ring, a_write_longer_than_the_ring_keeps_its_end)
{
  attach(8);
  write("ab");
  write("0123456789xyz");
  EXPECT_EQ(ring.fill(), 8u);
  EXPECT_EQ(show(0), "56789xyz\n");
  write("Q");
  EXPECT_EQ(show(0), "6789xyzQ\n");
}

TEST_F(Console_ring, search_highlights_every_occurrence)
{
  attach(32);
  write("zzzzzzzzzzzzzzzz");
  write("x abc\nnone\nabcabc\n");
  // The first line lost its start to the wrap, and runs across it.
  EXPECT_EQ(search("abc"), std::string(14, 'z') + "x \033[33;1mabc\033[m\n"
                           "\033[33;1mabc\033[m\033[33;1mabc\033[m\n\n");
  EXPECT_EQ(search("missing"), "\n");
}

}
