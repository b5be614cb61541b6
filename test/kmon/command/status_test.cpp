// The prompt and status row, and the length of texts with colour escapes.

#include "kmon_fixture.h"
#include "kmon/kmon_status.h"

namespace {

class Status : public Kmon_test {};

TEST(Visible_length, escapes_do_not_count)
{
  // The two counts of a row add up to the length of its text: the green one has 5 letters, and
  // escapes of 5 and 3 bytes.
  struct { char const *text; unsigned visible, escapes; } const cases[] = {
    { "plain", 5, 0 },
    { "\033[32mgreen\033[m", 5, 8 },
    { "a\033[1;31mb", 2, 7 },
    { "open\033[12", 4, 4 },   // an unterminated sequence runs to the end
    { "", 0, 0 },
  };
  for (auto const &c : cases)
    {
      EXPECT_EQ(dbg_visible_length(c.text), c.visible) << c.text;
      EXPECT_EQ(dbg_escape_length(c.text), c.escapes) << c.text;
    }
}

TEST_F(Status, the_prompt_of_each_mode)
{
  // The fixture starts in short mode, which gives the prompt with a colon; the "_" passed here
  // does not appear in the output.
  dbg_status_line(nullptr, nullptr, "_");
  EXPECT_EQ(output(), "\033[25;1H\033[32mkmon: \033[m\033[K");
  dbg_short_mode = false;
  dbg_status_line(nullptr, nullptr, nullptr);
  EXPECT_EQ(output(), "\033[25;1H\033[32mkmon# \033[m\033[K");
}

TEST_F(Status, a_message_is_right_aligned_or_cut)
{
  kmon_settings.set_width(100);
  // 100 columns less "Objs: " and the 3 characters of "abc".
  dbg_status_line("Objs", "<CR>=select", "%s", "abc");
  // The text takes 6 + 3 columns and the message 11, so 80 blanks fill the row to exactly 100.
  EXPECT_EQ(output(), "\033[25;1H\033[32mObjs: \033[mabc" + std::string(80, ' ') + "<CR>=select");

  std::string const long_message(200, 'm');
  dbg_status_line("Objs", long_message.c_str(), nullptr);
  // The prefix takes 6 columns, a blank 1, the kept part 90 and the dots 3, again 100 in all, so
  // the row does not wrap.
  EXPECT_EQ(output(), "\033[25;1H\033[32mObjs: \033[m " + std::string(90, 'm') + "...");
}

TEST_F(Status, clearing_the_row_marks_the_screen_used)
{
  dbg_screen_used = false;
  dbg_clear_status();
  // Erasing starts at column 6, so the five columns before it keep what they show.
  EXPECT_EQ(output(), "\033[25;6H\033[K");
  EXPECT_TRUE(dbg_screen_used);
}

}
