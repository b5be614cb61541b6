/*
 * Keeps one record number per digit and finds the digit for a number. Digits out of range are
 * ignored or read as unset.
 */
#include "kmon/tbuf_marks.h"

namespace {

Unsigned32 marks[Tbuf_marks] = {
  Tbuf_no_record, Tbuf_no_record, Tbuf_no_record, Tbuf_no_record, Tbuf_no_record,
  Tbuf_no_record, Tbuf_no_record, Tbuf_no_record, Tbuf_no_record, Tbuf_no_record,
};

}

Unsigned32 tbuf_mark(unsigned digit)
{
  return digit < Tbuf_marks ? marks[digit] : Tbuf_no_record;
}

void tbuf_set_mark(unsigned digit, Unsigned32 number)
{
  if (digit < Tbuf_marks)
    marks[digit] = number;
}

void tbuf_unset_marks()
{
  for (Unsigned32 &m : marks)
    m = Tbuf_no_record;
}

int tbuf_mark_of(Unsigned32 number)
{
  // Unset marks hold this very value, so without the test it would match the first of them.
  if (number == Tbuf_no_record)
    return -1;
  for (unsigned d = 0; d < Tbuf_marks; ++d)
    if (marks[d] == number)
      return int(d);
  return -1;
}
