// The message tag's fields, as user code builds them and the kernel reads them.

#include <gtest/gtest.h>

#include "q7/msgtag.h"

namespace {

TEST(Msgtag, builds_the_words_user_code_sends)
{
  EXPECT_EQ(q7_msgtag(-12, 2, 0, 0), 0xfff40002u);      // the thread protocol, two words
  EXPECT_EQ(q7_msgtag(-22, 0, 0, 0), 0xffea0000u);      // an error reply
  EXPECT_EQ(q7_msgtag(0, 0, 0, Q7_MSGTAG_ERROR), 0x8000u);
  EXPECT_EQ(q7_msgtag(0x4003, 63, 63, Q7_MSGTAG_SCHEDULE | Q7_MSGTAG_TRANSFER_FPU), 0x40033fffu);
  // Counts beyond their fields do not reach the neighbours.
  EXPECT_EQ(q7_msgtag(0, 64, 64, 0), 0u);
}

struct Tag_case
{
  q7_msgtag_t tag;
  int label;
  unsigned words, items;
  bool error;
};

class Msgtag_decode_test : public ::testing::TestWithParam<Tag_case> {};

TEST_P(Msgtag_decode_test, fields)
{
  Tag_case const c = GetParam();
  EXPECT_EQ(q7_msgtag_label(c.tag), c.label);
  EXPECT_EQ(q7_msgtag_words(c.tag), c.words);
  EXPECT_EQ(q7_msgtag_items(c.tag), c.items);
  EXPECT_EQ(bool(q7_msgtag_has_error(c.tag)), c.error);
}

INSTANTIATE_TEST_SUITE_P(Tags, Msgtag_decode_test, ::testing::Values(
  Tag_case{ 0x00008000, 0, 0, 0, true },
  Tag_case{ 0xffea0000, -22, 0, 0, false },
  Tag_case{ 0xfffe0002, -2, 2, 0, false },      // a page fault
  Tag_case{ 0xfffb1016, -5, 22, 0, false },     // an exception, with the FPU flag
  Tag_case{ 0x7fff0fff, 0x7fff, 63, 63, false },
  Tag_case{ 0x80000041, -32768, 1, 1, false }));

}
