// Filter and search read every record's line: the ring is stopped while
// the debugger runs, so the lines cannot change under them.

#include "kmon/tbuf_find.h"

#include <string.h>

#include "kmon/regex.h"

namespace {

// Looks records up by the text of their lines, or by number, for the viewer. The filter goes
// through all valid records and keeps its verdict as a bit in each record's type, while the search
// steps through visible indexes, which depend on that verdict. Both format a line through the
// caller's function and share one matching rule. Mark look-up yields a visible index, which
// tbuf_jump can turn into a screen position.
enum : unsigned
{
  Filter_line = 200,
  Search_line = 256,
  Jump_row = 4,       // the fifth row
};

char const spinner[] = "|/-\\";

// The pattern's first occurrence in text as plain text.
char const *find_text(char const *text, char const *pattern)
{
  // With an empty pattern n is 0 and the comparison succeeds at once, so any text that is not
  // empty matches.
  size_t const n = strlen(pattern);
  for (; *text; ++text)
    if (!strncmp(text, pattern, n))
      return text;
  return nullptr;
}

bool line_matches(Kmon_regex &re, char const *pattern, Tbuf_line_fn line, Tbuf_record const *r,
                  char *text, unsigned size)
{
  Strbuf b = { text, int(size) };
  // The buffer starts out empty in case the printer writes nothing, and its last byte is forced to
  // NUL so that both matchers find an end.
  text[0] = '\0';
  line(&b, r);
  text[size - 1] = '\0';
  return re.match(text) || find_text(text, pattern);
}

}

int tbuf_filter(char const *pattern, Unsigned32 *count, Tbuf_line_fn line)
{
  Unsigned32 const valid = tbuf_valid_count();
  if (!*pattern)
    {
      for (Unsigned32 i = 0; i < valid; ++i)
        tbuf_entry_at(i)->type &= Tbuf_type_mask;
      tbuf_filter_active = false;
      *count = valid;
      return 1;
    }
  Kmon_regex re;
  if (!re.compile(pattern))
    return 0;
  char text[Filter_line];
  Unsigned32 shown = 0;
  // The loop covers hidden records too, so a record that an earlier filter hid can come back.
  for (Unsigned32 i = 0; i < valid; ++i)
    {
      Tbuf_record *r = tbuf_entry_at(i);
      if (line_matches(re, pattern, line, r, text, sizeof(text)))
        {
          r->type &= Tbuf_type_mask;
          ++shown;
        }
      else
        r->type |= Tbuf_hidden;
    }
  re.clear();
  tbuf_filter_active = true;
  *count = shown;
  return 1;
}

int tbuf_search(Unsigned32 start, char const *pattern, bool forward, Tbuf_line_fn line,
                char const **message, Tbuf_spin_fn spin)
{
  Kmon_regex re;
  if (!re.compile(pattern))
    {
      *message = "Error in regular expression";
      return -1;
    }
  char text[Search_line];
  int found = -1;
  unsigned stepped = 0;
  for (Unsigned32 i = start;; ++stepped)
    {
      // The first call comes after 128 records with '|', the next after 256 with '/', and the
      // fifth starts over. The subtracted 1 in the size leaves out the string's NUL.
      if (spin && stepped && !(stepped % Tbuf_spin_records))
        spin(spinner[(stepped / Tbuf_spin_records - 1) % (sizeof(spinner) - 1)]);
      // Testing for 0 before the step keeps the unsigned index from wrapping. As the step comes
      // before the look-up, the record at start itself is not examined.
      if (!forward && i == 0)
        {
          *message = "Begin of tracebuffer reached";
          break;
        }
      i += forward ? 1 : -1;
      Tbuf_record const *r = tbuf_visible_entry_at(i);
      if (!r)
        {
          *message = "End of tracebuffer reached";
          break;
        }
      if (line_matches(re, pattern, line, r, text, sizeof(text)))
        {
          found = int(i);
          break;
        }
    }
  re.clear();
  return found;
}

int tbuf_mark_index(Unsigned32 number, char const **message)
{
  // The marker for no record is not looked up at all. A result of -2 means that the filter hides
  // the record, and the caller gets -1 for it as well, with a different message.
  int const i = number == Tbuf_no_record ? -1 : tbuf_find_by_number(number);
  if (i == -2)
    *message = "Mark not visible within current filter";
  else if (i < 0)
    *message = "Mark unset";
  return i < 0 ? -1 : i;
}

void tbuf_jump(Unsigned32 target, unsigned rows, Unsigned32 visible, Unsigned32 *top, unsigned *cursor)
{
  if (target >= *top && target < *top + rows)
    {
      *cursor = unsigned(target - *top);
      return;
    }
  // With 20 rows and 100 visible records, a jump to 50 puts the top at 46 and the cursor on row 4.
  // A jump to 98 is held at top 80 with the cursor on row 18, and a jump to 2 gives top 0 and row
  // 2.
  Unsigned32 const last_top = visible > rows ? visible - rows : 0;
  Unsigned32 t = target > Jump_row ? target - Jump_row : 0;
  if (t > last_top)
    t = last_top;
  *top = t;
  *cursor = unsigned(target - t);
}
