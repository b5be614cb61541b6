/*
 * Checks the runtime's exception classes: how much extra text they keep, which class
 * throw_error_code throws for a code, and what print_exception writes. The main text follows from
 * the code and the extra text comes from the caller; the report joins both in one line.
 */
#include <gtest/gtest.h>

#include "q7/out_stream.h"
#include "q7/runtime_error.h"

#include <string>
#include <typeinfo>

namespace {

class String_stream final : public Q7::Out_stream
{
public:
  void write(char const *t, unsigned long n) override { text.append(t, n); }
  std::string text;
};

}

TEST(Runtime_error, layout_of_every_class)
{
  EXPECT_EQ(88u, sizeof(Q7::Runtime_error));
  EXPECT_EQ(88u, sizeof(Q7::Out_of_memory));
  EXPECT_EQ(88u, sizeof(Q7::Bounds_error));
}

TEST(Runtime_error, extra_text_is_cut_to_79_characters)
{
  // 79 characters and the ending NUL make 80 bytes. Without an extra text the answer is an empty
  // string, not null.
  std::string hundred(100, 'x');
  Q7::Runtime_error e(-22, hundred.c_str());
  EXPECT_EQ(std::string(79, 'x'), e.extra_str());
  EXPECT_STREQ("", Q7::Runtime_error(-22).extra_str());
}

TEST(Runtime_error, throw_by_code_picks_the_class)
{
  struct Case
  {
    long code;
    std::type_info const &type;
    char const *str;
  } const cases[] = {
    { -34, typeid(Q7::Bounds_error), "Argument out of range" },
    { -17, typeid(Q7::Element_already_exists), "Object exists" },
    { -12, typeid(Q7::Out_of_memory), "Insufficient memory" },
    { -2, typeid(Q7::Element_not_found), "No such object found" },
    { -22, typeid(Q7::Runtime_error), "Invalid argument" },
    { -2003, typeid(Q7::Runtime_error), "Receive timeout" },
  };
  for (Case const &c : cases)
    try
      {
        Q7::throw_error_code(c.code, "why");
        ADD_FAILURE() << "nothing thrown";
      }
    catch (Q7::Runtime_error const &e)
      {
        // typeid on a reference to a polymorphic object gives the class really thrown. Codes
        // without a class of their own, such as -22 and -2003, arrive as plain Runtime_error.
        EXPECT_EQ(c.type, typeid(e)) << c.code;
        EXPECT_EQ(c.code, e.err_no());
        EXPECT_STREQ(c.str, e.str());
        EXPECT_STREQ("why", e.extra_str());
      }
}

TEST(Runtime_error, out_of_memory_caught_as_runtime_error)
{
  EXPECT_THROW(Q7::throw_out_of_memory(), Q7::Runtime_error);
  try
    {
      Q7::throw_out_of_memory();
    }
  catch (Q7::Runtime_error const &e)
    {
      EXPECT_EQ(-12, e.err_no());
      EXPECT_STREQ("", e.extra_str());
    }
}

// An empty extra text still gets its separator, which gives ": : " in the first report. Code -3
// has no text and prints as (NULL). A null stream has to be accepted.
TEST(Runtime_error, report_keeps_both_separators)
{
  String_stream s;
  Q7::print_exception(&s, Q7::Out_of_memory());
  EXPECT_EQ("Exception: Insufficient memory: : backtrace ...\n", s.text);

  s.text.clear();
  Q7::print_exception(&s, Q7::Runtime_error(-3, "odd"));
  EXPECT_EQ("Exception: (NULL): odd: backtrace ...\n", s.text);

  Q7::print_exception(nullptr, Q7::Out_of_memory());
}
