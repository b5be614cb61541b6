// The argument parser: what key scripts store, per conversion and size.

#include <cstring>
#include <vector>

#include "kmon_fixture.h"
#include "kmon/kmon_parse.h"

namespace {

class Parse_args : public Kmon_test
{
protected:
  // Runs one command of format fmt on keys (short mode) or on the
  // argument text (long mode); returns the parser's answer.
  int run(char const *fmt, std::string const &input, bool long_mode = false)
  {
    std::memset(buf, 0xee, sizeof(buf));
    cmd[0] = { 7, "x", "xcmd", fmt, "x\thelp", buf };
    Fake_module m("GENERAL", cmd, 1);
    module_calls = 0;
    dbg_short_mode = !long_mode;
    if (!long_mode)
      Fake_keys::type(input);
    int r;
    try
      {
        r = dbg_parse_args(&m, &cmd[0], long_mode ? input.c_str() : nullptr, Key_none);
      }
    catch (Out_of_keys const &)
      {
        r = -1;   // it waits for more keys
      }
    module_calls = m.calls;
    return r;
  }

  Unsigned32 word(unsigned i) const
  {
    Unsigned32 w;
    std::memcpy(&w, buf + 4 * i, 4);
    return w;
  }

  unsigned char buf[64];
  Kmon_module::Cmd cmd[1];
  int module_calls = 0;
};

struct Number_case
{
  char const *fmt;
  char const *keys;
  int result;
  Unsigned64 value;   // as stored, in the conversion's size
  unsigned keys_left;
};

TEST_F(Parse_args, numbers_by_conversion_and_size)
{
  Number_case const cases[] = {
    // Hexadecimal: 8 digits end the number, 16 with "ll", 4 with "h".
    { "%x", "123456789", Parse_stay, 0x12345678, 1 },
    { "%llx", "123456789abcdef01", Parse_stay, 0x123456789abcdef0ull, 1 },
    { "%hx", "abcde", Parse_stay, 0xabcd, 1 },
    { "%p", "f0001234x", Parse_stay, 0xf0001234, 1 },
    { "%2x", "abc", Parse_stay, 0xab, 1 },
    // "0x" in front disappears, and the digits after it count from 0.
    { "%x", "0x12345678", Parse_stay, 0x12345678, 0 },
    { "%X", "DEADbeef", Parse_stay, 0xdeadbeef, 0 },
    // Decimal, signed only for d and i, "-" first only.
    { "%d", "-12\r", Parse_stay, Unsigned32(-12), 0 },
    { "%d", "1-2\r", Parse_stay, 12, 0 },
    { "%u", "-5\r", Parse_stay, 5, 0 },
    { "%d", "2147483648\r", Parse_stay, 0x80000000, 0 },
    // "i": octal after "0", hexadecimal after "0x".
    { "%i", "017\r", Parse_stay, 15, 0 },
    { "%i", "0x1f\r", Parse_stay, 31, 0 },
    { "%i", "-0x10 ", Parse_stay, Unsigned32(-16), 0 },
    { "%i", "019\r", Parse_stay, 1, 0 },
    { "%o", "778\r", Parse_stay, 63, 0 },
    // Backspace undoes one step: a digit, the "-", the base of "0" and "0x".
    { "%d", "12\b3\r", Parse_stay, 13, 0 },
    { "%d", "-\b5\r", Parse_stay, 5, 0 },
    { "%i", "0x\b17\r", Parse_stay, 15, 0 },
    { "%i", "0\b17\r", Parse_stay, 17, 0 },
    { "%x", "12\x7f" "3\r", Parse_stay, 0x13, 0 },
    // Digits the base does not have are dropped.
    { "%d", "a5z\r", Parse_stay, 5, 0 },
    // Escape aborts, and so does a number with no digit.
    { "%d", "12\x1b", Parse_error, 0xeeeeeeee, 0 },
    { "%d", "\r", Parse_error, 0xeeeeeeee, 0 },
    { "%d", "-\r", Parse_error, 0xeeeeeeee, 0 },
    { "%x", "0x\r", Parse_error, 0xeeeeeeee, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(std::string(c.fmt) + " keys " + c.keys);
      Fake_keys::clear();
      EXPECT_EQ(run(c.fmt, c.keys), c.result);
      Unsigned64 stored = word(0);
      if (std::strstr(c.fmt, "ll"))
        stored |= Unsigned64(word(1)) << 32;
      else if (std::strchr(c.fmt, 'h'))
        stored = stored & 0xffff;
      Unsigned64 expected = c.value;
      if (std::strchr(c.fmt, 'h'))
        expected &= 0xffff;
      EXPECT_EQ(stored, expected);
      EXPECT_EQ(Fake_keys::left().size(), c.keys_left);
      EXPECT_EQ(module_calls, c.result == Parse_error ? 0 : 1);
    }
}

TEST_F(Parse_args, a_short_number_keeps_the_bytes_behind_it)
{
  ASSERT_EQ(run("%hd", "513\r"), Parse_stay);
  EXPECT_EQ(buf[0] | buf[1] << 8, 513);
  EXPECT_EQ(buf[2], 0xee);
}

TEST_F(Parse_args, keys_and_words)
{
  ASSERT_EQ(run("%c%C", "zq"), Parse_stay);
  EXPECT_EQ(buf[0], 'z');
  EXPECT_EQ(buf[1], 'q');
  EXPECT_EQ(output(), "z");   // only %c echoes

  // A word keeps width - 1 characters and is ended by a blank.
  ASSERT_EQ(run("%6sx", "abcdefgh rest"), Parse_stay);
  EXPECT_STREQ(reinterpret_cast<char *>(buf), "abcde");
  EXPECT_EQ(Fake_keys::left().size(), 4u);

  Fake_keys::clear();
  ASSERT_EQ(run("%8s", "ab\bc\x01" "d\r"), Parse_stay);
  EXPECT_STREQ(reinterpret_cast<char *>(buf), "acd");

  Fake_keys::clear();
  EXPECT_EQ(run("%8s", "ab\x1b"), Parse_error);
  EXPECT_EQ(run("%c", "\x1b"), Parse_error);
}

TEST_F(Parse_args, long_mode_reads_the_line_then_returns)
{
  // The arguments come from the text; once it is used up every read is a
  // carriage return, so missing numbers abort.
  ASSERT_EQ(run("%d%8s", "12   ab", true), Parse_stay);
  EXPECT_EQ(word(0), 12u);
  EXPECT_STREQ(reinterpret_cast<char *>(buf + 4), "ab");
  EXPECT_EQ(run("%d", "", true), Parse_error);
  ASSERT_EQ(run("%c", "", true), Parse_stay);
  EXPECT_EQ(buf[0], Key_cr);
  // Prompt text is printed in short mode only.
  output();
  run(" value=%d", "5", true);
  EXPECT_EQ(output(), "");
  run(" value=%d", "5\r");
  EXPECT_EQ(output(), " value=5");
}

TEST_F(Parse_args, formats_that_store_nothing_and_unknown_ones)
{
  EXPECT_EQ(run("%t", ""), Parse_stay);
  EXPECT_EQ(output(), "%t is not supported...\n");
  EXPECT_EQ(run("%%", ""), Parse_stay);
  EXPECT_EQ(output(), "%");
  EXPECT_EQ(run("%y", ""), Parse_error);
  EXPECT_EQ(output(), " unknown format! \n");
  EXPECT_EQ(module_calls, 0);
}

Kmon_module::Action_code reparse_once(int, void **args, char const **fmt, int *next_key)
{
  static int value;
  if (!std::strcmp(*fmt, "%c"))
    {
      *args = &value;
      *fmt = " n=%d";
      return Kmon_module::Reparse_keep_key;
    }
  *next_key = value;
  return Kmon_module::Stay;
}

TEST_F(Parse_args, an_action_can_ask_for_more_arguments)
{
  unsigned char letter = 0;
  Kmon_module::Cmd c[] = { { 3, "r", "r", "%c", "r\tx", &letter } };
  Fake_module m("GENERAL", c, 1);
  m.on_action = reparse_once;
  Fake_keys::type("w42\r");
  EXPECT_EQ(dbg_parse_args(&m, &c[0], nullptr, Key_none), Parse_stay);
  EXPECT_EQ(m.calls, 2);
  EXPECT_EQ(letter, 'w');
  EXPECT_EQ(dbg_next_key, 42);
  EXPECT_EQ(m.last_id, 3);
}

TEST_F(Parse_args, action_results_map_to_the_parser_answers)
{
  struct { Kmon_module::Action_code code; int answer; } const cases[] = {
    { Kmon_module::Stay, Parse_stay }, { Kmon_module::Leave, Parse_leave },
    { Kmon_module::Completed, Parse_completed }, { Kmon_module::Error, Parse_error },
    { Kmon_module::Action_code(9), Parse_error },
  };
  Kmon_module::Cmd c[] = { { 0, "a", "a", "", "a\tx", nullptr } };
  Fake_module m("GENERAL", c, 1);
  for (auto const &k : cases)
    {
      m.result = k.code;
      EXPECT_EQ(dbg_parse_args(&m, &c[0], nullptr, Key_none), k.answer);
    }
}

int letter_handler(char letter, int *size, char const **, void *buf)
{
  *static_cast<char *>(buf) = letter;
  *size = 1;
  return 0;
}

TEST_F(Parse_args, a_registered_letter_runs_its_handler)
{
  EXPECT_FALSE(dbg_register_format('A', letter_handler));
  ASSERT_TRUE(dbg_register_format('q', letter_handler));
  EXPECT_FALSE(dbg_register_format('q', letter_handler));
  ASSERT_EQ(run("%q%c", "z"), Parse_stay);
  EXPECT_EQ(buf[0], 'q');
  EXPECT_EQ(buf[1], 'z');
}

}
