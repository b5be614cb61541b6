// The parent protocol's signal request and the exit line.

#include <gtest/gtest.h>

#include <string>

#include "parent_signal.h"

namespace Kiv {

namespace {

TEST(Parent_signal, reads_exit_and_other_signals_and_refuses_bad_requests)
{
  struct Row
  {
    // An item takes two words, so 62 words and one item reach 64 and are refused. The failures
    // have separate codes: -1001 for a message of the wrong shape, -38 for an opcode other than 0.
    char const *what;
    q7_msgtag_t tag;
    q7_umword_t op;
    long result;
  };
  Row const rows[] = {
    { "exit", q7_msgtag(Parent_protocol, 3, 0, 0), 0, 0 },
    { "two words", q7_msgtag(Parent_protocol, 2, 0, 0), 0, -1001 },
    { "words and items reaching 64", q7_msgtag(Parent_protocol, 62, 1, 0), 0, -1001 },
    { "another opcode", q7_msgtag(Parent_protocol, 3, 0, 0), 1, -38 },
  };
  for (Row const &r : rows)
    {
      q7_utcb u{};
      u.mr[0] = r.op;
      u.mr[1] = 9;
      u.mr[2] = 3;
      // The value 77 appears nowhere in the message, so finding it afterwards shows that a refused
      // request left the output alone.
      Parent_signal s{ 77, 77 };
      EXPECT_EQ(read_parent_signal(r.tag, &u, &s), r.result) << r.what;
      if (!r.result)
        {
          EXPECT_EQ(s.number, 9u);
          EXPECT_EQ(s.value, 3u);
        }
      else
        EXPECT_EQ(s.number, 77u) << r.what;
    }
}

// An output stream into a string.
class String_stream final : public Q7::Out_stream
{
public:
  std::string text;

  void write(char const *s, unsigned long n) override { text.append(s, n); }
};

TEST(Parent_signal, a_non_zero_exit_is_reported_in_the_stream_base)
{
  String_stream s;
  report_exit(s, reinterpret_cast<void const *>(0x8062a340), 3);
  // An exit value of 0 adds nothing to the text.
  report_exit(s, reinterpret_cast<void const *>(0x8062a340), 0);
  // The task is printed in hexadecimal. That this prints 10 and not a shows that the stream's
  // decimal base is restored.
  s << 10;
  EXPECT_EQ(s.text, "KIV: task 8062a340 exited with 3\n10");
}

}

}
