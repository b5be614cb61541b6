#include <gtest/gtest.h>

#include "q7/out_stream.h"

#include <string>

namespace {

class String_stream final : public Q7::Out_stream
{
public:
  void write(char const *t, unsigned long n) override
  {
    text.append(t, n);
    ++writes;
  }
  std::string text;
  unsigned writes = 0;
};

}

TEST(Out_stream, numbers_in_both_bases)
{
  struct Case
  {
    Q7::Manip base;
    long long value;
    bool is_signed;
    char const *text;
  } const cases[] = {
    { Q7::dec, 0, true, "0" },
    { Q7::dec, -42, true, "-42" },
    { Q7::hex, -1, true, "-1" },
    { Q7::hex, 255, true, "ff" },
    { Q7::dec, (long long)0x8000000000000000ull, true, "-9223372036854775808" },
    { Q7::dec, -1, false, "18446744073709551615" },
    { Q7::hex, -1, false, "ffffffffffffffff" },
  };
  for (Case const &c : cases)
    {
      String_stream s;
      s.set_base(c.base);
      if (c.is_signed)
        s.put_signed(c.value);
      else
        s.put_unsigned((unsigned long long)c.value);
      EXPECT_EQ(c.text, s.text) << c.value;
      EXPECT_EQ(1u, s.writes) << "one write per number";
    }
}

TEST(Out_stream, set_base_ignores_other_values)
{
  String_stream s;
  s.set_base(Q7::hex);
  s.set_base(Q7::Manip{ 8 });
  EXPECT_EQ(16u, s.base());
  s.set_base(Q7::dec);
  EXPECT_EQ(10u, s.base());
}

TEST(Out_stream, padded_numbers)
{
  struct Case
  {
    unsigned long long value;
    unsigned base;
    unsigned width;
    char fill;
    std::string text;
  } const cases[] = {
    { 5, 10, 3, '0', "005" },
    { 12345, 10, 3, ' ', "12345" },
    { 7, 10, 0, '0', "7" },
    { 1, 10, 40, '.', std::string(29, '.') + "1" },
    { 0xabc, 16, 6, ' ', "   abc" },
    // every one of the 64 digits of base 2
    { ~0ull, 2, 0, ' ', std::string(64, '1') },
    { 0, 2, 0, ' ', "0" },
  };
  for (Case const &c : cases)
    {
      String_stream s;
      s.put_padded(c.value, c.base, c.width, c.fill);
      EXPECT_EQ(c.text, s.text) << c.value << " base " << c.base;
    }
}

// Base 0 would divide by zero and base 1 never end: such a call writes
// nothing.
TEST(Out_stream, padded_refuses_bases_outside_2_to_16)
{
  for (unsigned base : { 0u, 1u, 17u, 100u })
    {
      String_stream s;
      s.put_padded(12, base, 4, '0');
      EXPECT_EQ("", s.text) << base;
    }
}

TEST(Out_stream, shift_style)
{
  String_stream s;
  s << "x=" << Q7::hex << 255 << " y=" << -2 << Q7::dec << " z=" << 10u << " " << (char const *)nullptr;
  EXPECT_EQ("x=ff y=-2 z=10 (NULL)", s.text);
}

TEST(Out_stream, null_string)
{
  String_stream s;
  s.put_string(nullptr);
  s.put_string("x");
  EXPECT_EQ("(NULL)x", s.text);
}

// The null stream, what the references hold before the streams are built,
// takes any output and writes nothing.
TEST(Out_stream, the_null_stream_writes_nothing)
{
  Q7::Out_stream &null = Q7::null_stream;
  null << "dropped " << 5 << Q7::hex << 255u << Q7::dec;
  null.put_padded(7, 10, 3, '0');
  null.put_string(nullptr);
}

// This file's static initialiser built the two stdio streams before the
// test; a later call changes nothing, and the log form takes their place.
TEST(Out_stream, init_streams_acts_once_and_the_log_streams_replace_them)
{
  Q7::Out_stream *o = Q7::out;
  Q7::Out_stream *e = Q7::err;
  ASSERT_NE(&Q7::null_stream, o);
  ASSERT_NE(&Q7::null_stream, e);
  EXPECT_NE(o, e);
  Q7::Out_stream::init_streams();
  EXPECT_EQ(o, Q7::out);
  EXPECT_EQ(e, Q7::err);
  Q7::Out_stream::init_log_streams();
  EXPECT_NE(o, Q7::out);
  EXPECT_EQ(Q7::out, Q7::err);
  Q7::Out_stream::init_streams();
  EXPECT_EQ(Q7::out, Q7::err);
  Q7::out = o;
  Q7::err = e;
}
