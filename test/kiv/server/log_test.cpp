// Logs: the line each write makes, byte for byte, with colours, tags of
// every length and two writers taking turns; the protocol's answers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv_fixture.h"
#include "log.h"
#include "server_loop.h"

namespace {

using Kiv::Log;
using Kiv::Log_lines;
using Kiv::Text;

// The sink is called with text and length only, so what it collects has to live outside the
// fixture.
std::vector<std::string> written;

void capture(char const *text, std::size_t len) { written.emplace_back(text, len); }

Text txt(char const *s) { return Text{ s, std::strlen(s) }; }

class Logs : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    written.clear();
    // Log_lines is one instance for the whole program: without this reset, a writer left over from
    // an earlier test would change the first line of the next one.
    Log_lines::instance().sink = capture;
    Log_lines::instance().last_writer = nullptr;
  }

  // Sends one write request: opcode 0, the byte count, then the text from the third word on. A
  // nonzero words overrides the message length computed from the text, so that the count can claim
  // more than was sent. A write that was taken is answered with -1000.
  void write(Log &l, std::string const &text, unsigned words = 0)
  {
    u->mr[0] = 0;
    u->mr[1] = text.size();
    put_text(u, 2, text);
    unsigned const w = words ? words : unsigned(2 + (text.size() + 3) / 4);
    EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(q7_msgtag(-13, w, 0, 0), l.label(), u)), -1000);
  }
};

TEST_F(Logs, one_coloured_line_per_write)
{
  Log app(&pool, txt("app"), Log::colour_of(txt("g")));
  write(app, "ab\n");
  // The sink gets a finished line in one call, not its pieces.
  ASSERT_EQ(written.size(), 1u);
  // Colour 2 becomes 32 in the escape sequence, and the tag is padded to eight columns so that the
  // bars line up.
  EXPECT_EQ(written[0], "\e[32mapp     | ab\e[0m\n");
}

TEST_F(Logs, colour_letters)
{
  // An upper-case letter is the lower-case one plus 8: r is 1 and R is 9. Only the first letter
  // counts, so blue is b, and an unknown or empty name gives 0.
  struct Row
  {
    char const *name;
    unsigned char colour;
  } const rows[] = { { "r", 1 }, { "g", 2 }, { "w", 7 }, { "R", 9 }, { "W", 15 },
                     { "N", 8 }, { "x", 0 }, { "", 0 },  { "blue", 4 } };
  for (Row const &r : rows)
    EXPECT_EQ(Log::colour_of(txt(r.name)), r.colour) << r.name;

  // Colour 9 is written as bold plus 9 - 8 = 1, hence 01;31. Colour 0 writes its reset in front
  // and, on a line that ends in the same write, nothing behind the text.
  Log bright(&pool, txt("b"), Log::colour_of(txt("R")));
  write(bright, "x\n");
  Log plain(&pool, txt("p"), 0);
  write(plain, "y\n");
  EXPECT_EQ(written, (std::vector<std::string>{ "\e[01;31mb       | x\e[0m\n",
                                                "\e[0mp       | y\n" }));
}

TEST_F(Logs, two_writers_taking_turns)
{
  Log one(&pool, txt("one"), 0);
  Log two(&pool, txt("two"), 0);
  write(one, "a");
  write(two, "b");
  // The first line of this writer was cut off by the other one, so its next piece is marked with a
  // colon instead of a bar, as a continuation.
  write(one, "c\n");
  // Each change of writer ends the other's line; the plain colour's
  // sequence of the next piece comes first, so it ends the old line.
  EXPECT_EQ(written, (std::vector<std::string>{ "\e[0mone     | a\e[0m\n",
                                                "two     | b\e[0m\n",
                                                "one     : c\n" }));
}

TEST_F(Logs, tags_are_shown_with_8_and_kept_with_32_characters)
{
  // Nine and 33 characters are each one more than a limit. The output shows that neither tag
  // spills over its eight columns.
  std::string const nine = "abcdefghi";
  std::string const long_tag(33, 't');
  Log a(&pool, Text{ nine.data(), nine.size() }, 0);
  Log b(&pool, Text{ long_tag.data(), long_tag.size() }, 0);
  write(a, "x\n");
  write(b, "y\n");
  EXPECT_EQ(written[0], "\e[0mabcdefgh| x\n");
  EXPECT_EQ(written[1], "\e[0mtttttttt| y\n");
}

TEST_F(Logs, text_ends_at_a_nul_and_at_the_message)
{
  Log l(&pool, txt("t"), 0);
  // The explicit length keeps the NUL inside the string. The newline behind it is dropped along
  // with cd, so the line stays open until the next write brings one.
  write(l, std::string("ab\0cd\n", 6));
  write(l, "\n");
  EXPECT_EQ(written, (std::vector<std::string>{ "\e[0mt       | ab\e[0m\n" }));
  written.clear();
  // The length claims more than the three words hold: 4 bytes are taken.
  write(l, "abcdefgh\n", 3);
  // Three words less the two for opcode and length leave one word of text. The newline was cut off
  // too and has to be sent separately.
  write(l, "\n");
  EXPECT_EQ(written, (std::vector<std::string>{ "\e[0mt       | abcd\e[0m\n" }));
}

TEST_F(Logs, a_destroyed_writer_leaves_no_open_line_behind)
{
  {
    Log gone_log(&pool, txt("gone"), 0);
    write(gone_log, "half");
  }
  // A pointer left here would dangle, and a new log at the same address could be taken for the old
  // writer and continue its line.
  EXPECT_EQ(Log_lines::instance().last_writer, nullptr);
  Log next(&pool, txt("next"), 0);
  write(next, "x\n");
  EXPECT_EQ(written.back(), "\e[0mnext    | x\n");
}

TEST_F(Logs, protocol_answers)
{
  Log l(&pool, txt("t"), 0);
  // The shape of a request is checked before its opcode is refused: a complete bind gets -38, the
  // same opcode without its item -1001, and info behaves likewise. The word lists include the two
  // words of an item, which request() takes off the tag's word count again.
  struct Row
  {
    char const *what;
    int proto;
    std::initializer_list<q7_umword_t> words;
    unsigned items;
    int label;
  } const rows[] = {
    { "one word", -13, { 0 }, 0, -22 },
    { "opcode 1", -13, { 1, 0 }, 0, -38 },
    { "unmask", -1, { 4 }, 0, -1000 },
    { "mask", -1, { 5 }, 0, -1000 },
    { "bind", -1, { 0, 0, 0, 0 }, 1, -38 },
    { "bind without item", -1, { 0, 0 }, 0, -1001 },
    { "info", -1, { 2, 0, 0, 0 }, 0, -38 },
    { "info short", -1, { 2 }, 0, -1001 },
    { "set mode", -1, { 6, 0, 0 }, 0, -38 },
    { "other label", 0x4000, { 0 }, 0, -39 },
    { "meta", -21, { 0 }, 0, 1 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(r.proto, r.words, r.items), l.label(), u)),
              r.label)
      << r.what;
}

}
