// The control protocol's fallback: opcode 0 lowers the counted references,
// never below one.

#include <gtest/gtest.h>

#include "kern/kobject_reply.h"

#include "test_kobjects.h"

namespace {

struct Kobject_control_test : testing::Test
{
  Test_kobjects::Env env;
  Test_kobjects::Test_obj o;
};

TEST_F(Kobject_control_test, RequestsGetTheirReplies)
{
  // Every case starts from a count of 7. Lowering by 5 leaves 2, which is also the reply word;
  // lowering by 7 would leave 0 and is refused.
  struct
  {
    char const *what;
    // Decides how many words of mr count: with tag 1 the 5 in mr[1] is present but the request is
    // refused.
    Mword tag;
    Mword mr[2];
    Mword reply;
    Signed32 count_after;
    Mword word0;
  } const cases[] = {
    { "lower 7 by 5", 2, { 0, 5 }, 0x00000001, 2, 2 },
    { "lower to one", 2, { 0, 6 }, 0x00000001, 1, 1 },
    { "lower to zero is refused", 2, { 0, 7 }, 0xffea0000, 7, 0xaa },
    { "lowering by nothing", 2, { 0, 0 }, 0x00000001, 7, 7 },
    { "more words are fine", 3, { 0, 1 }, 0x00000001, 6, 6 },
    { "another opcode", 2, { 1, 5 }, 0xffda0000, 7, 0xaa },
    { "opcode alone", 1, { 0, 5 }, 0xffea0000, 7, 0xaa },
    { "below zero is refused", 2, { 0, 8 }, 0xffea0000, 7, 0xaa },
    { "a negative decrement is refused", 2, { 0, Mword(-1) }, 0xffea0000, 7, 0xaa },
  };
  for (auto const &c : cases)
    {
      o.cap_ref_count = 7;
      // A refused request must not write a reply word, so 0xaa has to survive it.
      Mword out[1] = { 0xaa };
      EXPECT_EQ(Kobject::handle_control(&o, c.tag, c.mr, out), c.reply) << c.what;
      EXPECT_EQ(o.cap_ref_count, c.count_after) << c.what;
      EXPECT_EQ(out[0], c.word0) << c.what;
    }
}

}
