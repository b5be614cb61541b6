// The lines of the timeout list for made-up timeouts: the kinds and their
// owners, an expired one, and the header.

#include <gtest/gtest.h>

#include <string>

#include "kmon/timeout_line.h"
#include "lib/libc_k/snprintf.h"

namespace {

// Renders made-up timeouts and the list header into a string buffer and compares the complete
// text, including colours and the erase sequence at the line's end.
std::string line(Kmon_timeout_info const &t)
{
  char buf[200];
  Strbuf b = { buf, sizeof(buf) };
  buf[0] = '\0';
  timeout_line(&b, t);
  return buf;
}

TEST(Timeout_line, KindsOwnersAndTimeLeft)
{
  // The owner column shows the context for a timeslice, or "destruct" if that is null; an unknown
  // kind shows the address in the third field instead. A negative time reads "over", while zero
  // prints as a plain 0. Names are cut to 16 characters.
  void const *const ctx = reinterpret_cast<void const *>(0xf0a1b000);
  struct Case
  {
    Kmon_timeout_info t;
    char const *text;
  } const cases[] = {
    { { true, ctx, 0xf0009000, 3000, "varda0" },
      "  timeslice      3.000 ms     0xf0a1b000  varda0\033[K\n" },
    { { true, nullptr, 0xf0009000, 0, nullptr }, "  timeslice      0          destruct  \033[K\n" },
    { { false, nullptr, 0xf0a1bfa0, -1, nullptr }, "  unkn            over        0xf0a1bfa0  \033[K\n" },
    { { false, nullptr, 0xf0a1bfa0, 1, "a-very-long-thread-name" },
      "  unkn           1.000 u      0xf0a1bfa0  a-very-long-thre\033[K\n" },
  };
  for (Case const &c : cases)
    EXPECT_EQ(line(c.t), c.text);
}

TEST(Timeout_line, Header)
{
  char buf[100];
  Strbuf b = { buf, sizeof(buf) };
  timeout_header(&b);
  EXPECT_STREQ(buf, "\033[33;1m  type           timeout    owner       name\033[m\033[K\n");
}

}
