// The screen helpers of the views: number and text entry on the status
// row, screen clearing, and the cursor keys over fixed-length lines.

#include "kmon_fixture.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_status.h"

namespace {

class Screen : public Kmon_test {};

TEST_F(Screen, read_number)
{
  struct { char const *keys; unsigned digits, base; int first, result; Unsigned32 value; } const cases[] = {
    { "1234", 4, 10, 0, 1, 1234 },          // the digit count ends it
    { "12\r", 8, 10, 0, 1, 12 },
    { "2 ", 8, 10, '1', 1, 12 },            // the first key is given
    { "0x1f\r", 8, 16, 0, 1, 0x1f },        // a typed "0x" disappears
    { "1x2\r", 8, 16, 0, 1, 0x12 },         // an "x" after a digit other than 0 is ignored
    { "AbC\r", 8, 16, 0, 1, 0xb },          // upper-case digits are not taken
    { "12\b3\r", 8, 10, 0, 1, 13 },
    { "\r", 8, 10, 0, 0, 0 },
    { "12\033", 8, 10, 0, 0, 0xffffffff },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.keys);
      Fake_keys::clear();
      Fake_keys::type(c.keys);
      Unsigned32 v = 0xffffffff;
      EXPECT_EQ(dbg_read_number(&v, c.digits, c.base, c.first), c.result);
      EXPECT_EQ(v, c.value);
    }
}

TEST_F(Screen, edit_text)
{
  char buf[8] = "ab";
  Fake_keys::type("c\bdefghij\n\r");
  EXPECT_EQ(dbg_edit_text(buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "abdefgh");
  output();
  Fake_keys::type("x\033");
  dbg_screen_used = false;
  EXPECT_EQ(dbg_edit_text(buf, sizeof(buf)), 0);
  EXPECT_TRUE(dbg_screen_used);
}

TEST_F(Screen, clear_and_lines)
{
  kmon_settings.height = 3;
  kmon_settings.width = 5;
  dbg_clear_screen(1);
  EXPECT_EQ(output(), "\033[3;1H\n\n\n\033[K\033[1;1H");
  dbg_clear_screen(0);
  EXPECT_EQ(output(), "\033[1;1H\033[K\n\033[K\n\033[1;1H");
  dbg_print_line();
  dbg_scroll_region(0, 0);
  dbg_scroll_region(1, 3);
  EXPECT_EQ(output(), "-----\033[r\033[1;3r");
}

struct Cursor
{
  unsigned first, row, column;
  bool operator==(Cursor const &o) const
  { return first == o.first && row == o.row && column == o.column; }
};

std::ostream &operator<<(std::ostream &os, Cursor const &c)
{
  return os << "{" << c.first << "," << c.row << "," << c.column << "}";
}

TEST(Scroll_key, moves_over_lines_and_pages)
{
  // 16 positions a line, 4 lines a page, first lines 0 to 6: the last
  // position ends line 8 (16 * (4 - 1 + 6) - 1).
  struct { Cursor from; int key; Cursor to; bool changed; } const cases[] = {
    { { 3, 2, 5 }, Key_home, { 0, 0, 0 }, true },
    { { 0, 1, 5 }, 'J', { 4, 1, 5 }, true },
    { { 4, 1, 5 }, Key_page_down, { 6, 1, 5 }, true },
    { { 6, 1, 5 }, Key_page_down, { 6, 2, 5 }, false },    // the last line
    { { 6, 2, 5 }, Key_page_up, { 2, 2, 5 }, true },
    { { 2, 2, 5 }, 'K', { 0, 2, 5 }, true },
    { { 0, 2, 5 }, 'K', { 0, 0, 5 }, false },
    { { 0, 0, 5 }, 'K', { 0, 0, 0 }, false },
    { { 0, 0, 0 }, 'L', { 6, 2, 15 }, true },
    { { 0, 0, 0 }, Key_left, { 0, 0, 0 }, false },
    { { 1, 0, 0 }, 'h', { 0, 0, 15 }, true },              // scrolls at the top
    { { 0, 3, 15 }, Key_right, { 1, 3, 0 }, true },        // and at the bottom
    { { 6, 2, 15 }, 'l', { 6, 2, 15 }, false },            // nothing after the end
    { { 0, 3, 2 }, 'j', { 1, 3, 2 }, true },
    { { 6, 2, 2 }, Key_down, { 6, 2, 2 }, false },
    { { 1, 0, 2 }, Key_up, { 0, 0, 2 }, true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.key);
      Cursor cur = c.from;
      Kmon_scroll const s = { 16, 4, 6, 0, &cur.first, &cur.row, &cur.column };
      bool changed = !c.changed;
      EXPECT_EQ(dbg_scroll_key(c.key, s, &changed), 1);
      EXPECT_EQ(cur, c.to);
      EXPECT_EQ(changed, c.changed);
    }
  Cursor cur = { 0, 0, 0 };
  Kmon_scroll const s = { 16, 4, 6, 0, &cur.first, &cur.row, nullptr };
  bool changed;
  EXPECT_EQ(dbg_scroll_key('x', s, &changed), 0);
  EXPECT_EQ(dbg_scroll_key(Key_left, s, &changed), 0);   // no column to move in
}

}
