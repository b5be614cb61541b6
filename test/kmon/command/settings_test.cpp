// The ranges of the screen size and the prompt colours.

#include <gtest/gtest.h>

#include "kmon/kmon_settings.h"

namespace {

// The cases lie on both sides of each limit: widths from 80 to 599 and heights from 25 to 99 are
// taken, so 99 passes for both while 100 is a width only.
TEST(Settings, screen_sizes_inside_the_ranges_only)
{
  Kmon_settings s;
  struct { int value; bool width_ok, height_ok; } const cases[] = {
    { 24, false, false }, { 25, false, true }, { 79, false, true }, { 80, true, true },
    { 99, true, true }, { 100, true, false }, { 599, true, false }, { 600, false, false },
    { -1, false, false },
  };
  for (auto const &c : cases)
    {
      // Fresh settings for each case: a refused value must leave the starting 80 by 25, which a
      // value accepted by an earlier row would hide.
      Kmon_settings t;
      EXPECT_EQ(t.set_width(c.value), c.width_ok) << c.value;
      EXPECT_EQ(t.width, c.width_ok ? unsigned(c.value) : 80u) << c.value;
      EXPECT_EQ(t.set_height(c.value), c.height_ok) << c.value;
      EXPECT_EQ(t.height, c.height_ok ? unsigned(c.value) : 25u) << c.value;
    }
  // 80, where the width starts, can be set again after another.
  ASSERT_TRUE(s.set_width(132));
  EXPECT_TRUE(s.set_width(80));
}

TEST(Settings, prompt_colours)
{
  struct { int letter; char const *color; } const cases[] = {
    { 'n', "\033[30m" }, { 'g', "\033[32m" }, { 'w', "\033[37m" }, { 'R', "\033[31;1m" },
    { 'C', "\033[36;1m" },
  };
  for (auto const &c : cases)
    {
      ASSERT_TRUE(dbg_set_prompt_color(c.letter)) << char(c.letter);
      EXPECT_STREQ(kmon_settings.prompt_color, c.color);
    }
  // None of these names a colour: a letter of neither case list, a digit, a blank, the zero key, a
  // code wider than a byte and a negative one.
  for (int bad : { int('l'), int('x'), int('0'), int(' '), 0, 0x1b2, -1 })
    {
      EXPECT_FALSE(dbg_set_prompt_color(bad)) << bad;
      // The colour is still that of 'C', the last row accepted above, because a refused letter
      // must not touch the global settings. Reordering the rows changes what is expected here.
      EXPECT_STREQ(kmon_settings.prompt_color, "\033[36;1m");
    }
}

}
