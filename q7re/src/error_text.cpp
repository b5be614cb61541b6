// The error texts. Codes fall into three ranges; a code inside a range that
// has no text gives null, a code outside all of them the unknown text.

#include "q7/error_text.h"

namespace {

struct Text
{
  long code;
  char const *text;
};

Text const texts[] = {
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
  // -2000 minus the low five bits of the IPC error word: the send and the
  // receive phase of one kind sit side by side.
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

struct Range
{
  long first;  // the range is [last, first], counting down
  long last;
};

Range const ranges[] = { { 0, -99 }, { -1000, -1003 }, { -2000, -2030 } };

bool in_a_range(long code)
{
  for (Range const &r : ranges)
    if (code <= r.first && code >= r.last)
      return true;
  return false;
}

}

extern "C" char const *q7_error_text(long code)
{
  if (!in_a_range(code))
    return "bad, unknown runtime error";
  for (Text const &t : texts)
    if (t.code == code)
      return t.text;
  return nullptr;
}
