// The root task's command line: words and quotes, the options, the flag
// lists, and what is reported about unknown ones, as one table.

#include <gtest/gtest.h>

#include <string>

#include "cmdline.h"
#include "kiv_dbg.h"

namespace {

using Kiv::Start_options;
using Kiv::Text;

// Checks the command-line parser at two levels: next_word() alone, then parse_options() over whole
// lines. Each option row is compared with the resulting debug level, the fields of Start_options
// and the exact text of the warnings. The debug level is a static shared by all tests, so each
// option test sets it before parsing and puts it to 1 afterwards.
Text text(std::string const &s) { return Text{ s.data(), s.size() }; }
std::string str(Text t) { return std::string(t.p ? t.p : "", t.len); }

TEST(Next_word, words_quotes_and_ends)
{
  // An unquoted word takes the separator after it along, so the rest is "def", while a quoted one
  // stops right behind its closing quote and leaves " c". The other kind of quote is an ordinary
  // character inside. A NUL ends the input, so a quote closed behind it counts as unterminated and
  // gives nothing. Those inputs need an explicit length, or std::string would stop at the NUL.
  struct Case
  {
    std::string in, word, rest;
  } const cases[] = {
    { "  abc def", "abc", "def" },
    { "abc", "abc", "" },
    { "'a b' c", "a b", " c" },
    { "\"x'y\"z", "x'y", "z" },
    { "'unterminated", "", "" },
    { "'", "", "" },
    { "", "", "" },
    { " \t\n ", "", "" },
    { std::string("ab\0cd ef", 8), "ab", "" },
    { std::string("'a\0b' c", 7), "", "" },
  };
  for (auto const &c : cases)
    {
      Kiv::Word const w = Kiv::next_word(text(c.in));
      EXPECT_EQ(str(w.word), c.word) << c.in;
      EXPECT_EQ(str(w.rest), c.rest) << c.in;
    }
}

// Expected state after parsing. Fields an option does not touch show the defaults: level 3,
// "rom/nuv", no arguments, 2 and 0.
struct Row
{
  std::string cmdline;
  unsigned debug_level;
  std::string init_program, init_arguments;
  unsigned vorq_debug, loader_flags;
  std::string warnings;
};

class Options : public ::testing::TestWithParam<Row>
{};

TEST_P(Options, set_what_they_name_and_report_the_rest)
{
  Row const &r = GetParam();
  // Without this a row lacking --debug would see the level left by an earlier test.
  Vorq::Dbg::level = Kiv::Initial_debug_level;
  Start_options o;
  testing::internal::CaptureStdout();
  Kiv::parse_options(text(r.cmdline), &o);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), r.warnings);
  EXPECT_EQ(Vorq::Dbg::level, r.debug_level);
  EXPECT_EQ(str(o.init_program), r.init_program);
  EXPECT_EQ(str(o.init_arguments), r.init_arguments);
  EXPECT_EQ(o.vorq_debug_level, r.vorq_debug);
  EXPECT_EQ(o.loader_flags, r.loader_flags);
  Vorq::Dbg::level = 1;
}

// The first word is skipped as the program's name. A flag list replaces the old value: info, warn
// and svr give 1 | 2 | 0x10 = 0x13, and an empty list gives 0. An unknown flag is reported and
// skipped, but an empty item ends the list, so "info,,warn" is 1. Options end at "--" or at the
// first other word, from which the arguments are kept as written, quotes included. Quotes inside a
// word do not group, which splits --init='rom/a b' at the space.
INSTANTIATE_TEST_SUITE_P(
  Rows, Options,
  ::testing::Values(
    Row{ "rom/kiv --debug=info,warn|svr rom/hello arg", 0x13, "rom/nuv", "rom/hello arg", 2, 0, "" },
    Row{ "rom/kiv --init=rom/foo", 3, "rom/foo", "", 2, 0, "" },
    Row{ "rom/kiv --initx", 3, "rom/nuv", "", 2, 0, "KIV: unknown command-line option '--initx'\n" },
    Row{ "rom/kiv --debug=", 0, "rom/nuv", "", 2, 0, "" },
    Row{ "rom/kiv --debug=foo", 0, "rom/nuv", "", 2, 0,
         "KIV: ignore unknown argument for --debug: 'foo'\n" },
    Row{ "rom/kiv --debug=warn,foo", 2, "rom/nuv", "", 2, 0,
         "KIV: ignore unknown argument for --debug: 'foo'\n" },
    Row{ "rom/kiv --debug=,info", 0, "rom/nuv", "", 2, 0, "" },
    Row{ "rom/kiv --debug=info,,warn", 1, "rom/nuv", "", 2, 0, "" },
    Row{ "rom/kiv -ab x", 3, "rom/nuv", "x", 2, 0,
         "KIV: unknown command-line option 'a'\nKIV: unknown command-line option 'b'\n" },
    Row{ "rom/kiv - x", 3, "rom/nuv", "x", 2, 0, "KIV: empty command-line option '-'\n" },
    Row{ "rom/kiv -- --debug=all y", 3, "rom/nuv", "--debug=all y", 2, 0, "" },
    Row{ "rom/kiv -ab --initx \"--debug=info,foo\" -- x", 1, "rom/nuv", "x", 2, 0,
         "KIV: unknown command-line option 'a'\nKIV: unknown command-line option 'b'\n"
         "KIV: unknown command-line option '--initx'\n"
         "KIV: ignore unknown argument for --debug: 'foo'\n" },
    Row{ "rom/kiv --vorq-dbg=ldr+exc --ldr-flags=eager_map|exit|nope", 3, "rom/nuv", "", 0xa0, 0x11,
         "KIV: ignore unknown argument for --ldr-flags: 'nope'\n" },
    Row{ "rom/kiv --debug=all", 0xffffffff, "rom/nuv", "", 2, 0, "" },
    Row{ "rom/kiv 'unterminated --debug=all", 3, "rom/nuv", "", 2, 0, "" },
    Row{ "rom/kiv --init='rom/a b' c", 3, "'rom/a", "b' c", 2, 0, "" },
    Row{ "rom/kiv \"rom/a b\" c", 3, "rom/nuv", "\"rom/a b\" c", 2, 0, "" },
    Row{ std::string("rom/kiv --debug=all\0 --init=x", 29), 0xffffffff, "rom/nuv", "", 2, 0, "" },
    Row{ "", 3, "rom/nuv", "", 2, 0, "" }));

TEST(Options, a_command_line_longer_than_a_page_is_read_to_its_end)
{
  std::string line = "rom/kiv";
  // Gives 7 + 1000 * 13 = 13007 bytes, more than three pages. Each repeat sets the same level
  // again, and only the --init and tail at the very end prove that nothing was cut off.
  for (int i = 0; i < 1000; ++i)
    line += " --debug=info";
  line += " --init=rom/last tail";
  Vorq::Dbg::level = Kiv::Initial_debug_level;
  Start_options o;
  Kiv::parse_options(text(line), &o);
  EXPECT_EQ(Vorq::Dbg::level, 1u);
  EXPECT_EQ(str(o.init_program), "rom/last");
  EXPECT_EQ(str(o.init_arguments), "tail");
  Vorq::Dbg::level = 1;
}

}
