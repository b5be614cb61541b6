// The help screen's layout and the pager.

#include <sstream>

#include "kmon_fixture.h"
#include "kmon/kmon_help.h"

namespace {

// Checks the help screen as text and the pager that interrupts it. The tests build categories and
// fake modules as locals, which register themselves, then call dbg_help and compare what output()
// returns. Reading output() also empties it, so each comparison covers only what was printed since
// the last one. Keys for the pager must be queued beforehand, since a read without one throws
// Out_of_keys.
class Help : public Kmon_test {};

// Blank lines are kept, but a final newline adds no further element.
std::vector<std::string> lines_of(std::string const &s)
{
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    v.push_back(l);
  return v;
}

TEST_F(Help, without_modules)
{
  dbg_help();
  EXPECT_EQ(output(), "No debugger commands seem to have been registered\n");
}

TEST_F(Help, categories_in_order_usages_padded_to_column_27)
{
  // INFO is created first and still comes after GENERAL, because the order number decides. MISC
  // has no module and so gets no heading.
  Kmon_category info("INFO", "information about kernel state", 1);
  Kmon_category misc("MISC", "misc debugger commands", 2000);
  Kmon_module::Cmd const go[] = {
    { 0, "g", "go", "", "g\tleave kernel debugger\nReturn\tshow debug message", nullptr },
  };
  // A tab parts usage from description and a newline starts another row. The "?" entry has no help
  // text and leaves no row.
  Kmon_module::Cmd const help[] = {
    { 0, "h", "help", "", "h\tShow this help screen.", nullptr },
    { 0, "?", nullptr, "", nullptr, nullptr },
  };
  Kmon_module::Cmd const k[] = {
    { 0, "k", "k", "%c", "a-usage-that-reaches-column-27\tx", nullptr },
  };
  Fake_module info_module("INFO", k, 1);
  Fake_module go_module("GENERAL", go, 1);
  // Created after go_module and therefore listed before it within GENERAL.
  Fake_module help_module("GENERAL", help, 2);
  dbg_help();
  EXPECT_EQ(lines_of(output()), (std::vector<std::string>{
    "",
    "\033[1m[GENERAL]\033[0m general debugger commands",
    "  h                        Show this help screen.",
    "  g                        leave kernel debugger",
    "  Return                   show debug message",
    "\033[1m[INFO]\033[0m information about kernel state",
    "  a-usage-that-reaches-column-27 x",
    "",
  }));
}

TEST_F(Help, the_pager_stops_after_a_screen_and_asks)
{
  // Height 25: 23 lines pass, the 24th waits for a key.
  unsigned counter = 0;
  for (int i = 0; i < 23; ++i)
    ASSERT_EQ(dbg_pager(&counter), 1);
  EXPECT_EQ(output(), "");

  struct { std::string key; int result; unsigned next_free; } const cases[] = {
    { "\r", 1, 0 },     // one more line, then ask again
    { " ", 1, 23 },     // a new page
    { "\033", 0, 0 },
    { "q", 0, 0 },
    { "^", 0, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.key);
      // A count of 23 puts the pager right at its prompt, as the loop above did.
      unsigned n = 23;
      Fake_keys::type(c.key);
      EXPECT_EQ(dbg_pager(&n), c.result);
      EXPECT_EQ(output().substr(0, 41), "--- CR: line, SPACE: page, ESC: abort ---");
      // The lines that pass before the pager asks again.
      unsigned passed = 0;
      // Counts lines until the next prompt. The queue is empty by then, so that prompt shows
      // itself as Out_of_keys; the bound of 30 ends the loop if it never comes.
      while (c.result && passed < 30 && Fake_keys::left().empty())
        {
          try
            {
              if (!dbg_pager(&n))
                break;
            }
          catch (Out_of_keys const &)
            {
              break;
            }
          ++passed;
        }
      if (c.result)
        {
          EXPECT_EQ(passed, c.next_free);
        }
      // Drops the second prompt, which would otherwise stand in front of the next case's text.
      output();
    }
}

TEST_F(Help, a_long_help_stops_at_the_pager)
{
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "u" + std::to_string(i) + "\td\n";
  // Without this the text would end in an empty row.
  text.pop_back();
  Kmon_module::Cmd const c[] = { { 0, "x", "x", "", text.c_str(), nullptr } };
  Fake_module m("GENERAL", c, 1);
  Fake_keys::type("\033");
  dbg_help();
  auto const l = lines_of(output());
  ASSERT_GE(l.size(), 24u);
  // A blank line and the heading come first, so u20 is at index 22 and is the 23rd line. The
  // prompt is the 24th, and escape lets nothing follow it.
  EXPECT_EQ(l[22].substr(0, 5), "  u20");
  EXPECT_EQ(l[23].find("--- CR: line"), 0u);
  EXPECT_EQ(l.size(), 24u);
}

}
