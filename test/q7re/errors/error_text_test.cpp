/*
 * Checks q7_error_text against a table of codes and their texts. A code gets one of three answers:
 * its own text, a null pointer if it lies in one of three ranges but has no text, or one common
 * text for unknown errors. Code that prints the answer therefore has to expect null.
 */
#include <gtest/gtest.h>

#include "q7/error_text.h"

#include <set>
#include <string>

namespace {

struct Case
{
  long code;
  char const *text;  // null: a code of a range without a text
};

Case const named[] = {
  { 0, "OK" },
  { -1, "Operation not permitted" },
  { -2, "No such object found" },
  { -5, "I/O error" },
  { -11, "Try again" },
  { -12, "Insufficient memory" },
  { -13, "Access not permitted" },
  { -14, "Invalid memory address" },
  { -16, "Function busy" },
  { -17, "Object exists" },
  { -19, "No such device" },
  { -20, "Not a directory" },
  { -22, "Invalid argument" },
  { -34, "Argument out of range" },
  { -36, "Name too long" },
  { -38, "Invalid request" },
  { -39, "Invalid protocol" },
  { -99, "Address not available" },
  { -1000, "Do not reply" },
  { -1001, "Message too short" },
  { -1002, "Message too long" },
  { -1003, "Message is missing (an) argument(s)" },
  { -2000, "OK" },
  { -2002, "Send timeout" },
  { -2003, "Receive timeout" },
  { -2004, "Void capability invoked" },
  { -2006, "Send operation canceled" },
  { -2007, "Receive operation canceled" },
  { -2008, "Overflow during send operation" },
  { -2009, "Overflow during receive operation" },
  { -2010, "Send page-fault timeout (send phase)" },
  { -2011, "Send page-fault timeout (receive phase)" },
  { -2012, "Receive page-fault timeout (send phase)" },
  { -2013, "Receive page-fault timeout (receive phase)" },
  { -2014, "Send operation aborted" },
  { -2015, "Receive operation aborted" },
  { -2016, "Map operation failed (send phase)" },
  { -2017, "Map operation failed (receive phase)" },
};

char const unknown[] = "bad, unknown runtime error";

// The ranges are 0 to -99, -1000 to -1003 and -2000 to -2030, ends included. Being in range does
// not promise a text: -3 is in the first one and still answers null.
bool in_range(long c)
{
  return (c <= 0 && c >= -99) || (c <= -1000 && c >= -1003) || (c <= -2000 && c >= -2030);
}

}

// Every code from 10 down to -4100: the named ones have their text, the
// other codes of the three ranges null, everything else the unknown text.
TEST(Error_text, every_code_of_the_table_and_around_it)
{
  // Filled from the table first, so that the sweep can skip these codes and hold the rest to null
  // or the unknown text.
  std::set<long> seen;
  for (Case const &c : named)
    {
      ASSERT_NE(nullptr, q7_error_text(c.code)) << c.code;
      EXPECT_STREQ(c.text, q7_error_text(c.code)) << c.code;
      seen.insert(c.code);
    }
  for (long code = 10; code >= -4100; --code)
    {
      if (seen.count(code))
        continue;
      if (in_range(code))
        EXPECT_EQ(nullptr, q7_error_text(code)) << code;
      else
        EXPECT_STREQ(unknown, q7_error_text(code)) << code;
    }
}

// -2030 is the last code of its range and answers null, -2031 is the first beyond it and unknown.
// -3 and -2001 are gaps between codes that have a text.
TEST(Error_text, edges_of_the_ranges)
{
  EXPECT_EQ(nullptr, q7_error_text(-3));
  EXPECT_EQ(nullptr, q7_error_text(-2030));
  EXPECT_EQ(nullptr, q7_error_text(-2001));
  EXPECT_STREQ(unknown, q7_error_text(1));
  EXPECT_STREQ(unknown, q7_error_text(-100));
  EXPECT_STREQ(unknown, q7_error_text(-999));
  EXPECT_STREQ(unknown, q7_error_text(-1004));
  EXPECT_STREQ(unknown, q7_error_text(-2031));
  EXPECT_STREQ(unknown, q7_error_text(-4000));
}
