// Writing the trace buffer as text: each record's line with its viewer
// mark, its time difference to the CPU's previous record and its time
// stamp, both as counts and as seconds.

#include "kmon/tbuf_dump.h"

#include <stdio.h>

#include "kmon/kmon_module.h"
#include "kmon/kmon_printers.h"
#include "kmon/tbuf_format.h"
#include "kmon/tbuf_marks.h"
#include "types/static_object.h"

namespace {

// Walks the visible records by index and prints one line for each, stopping at the count or at the
// first index without a record. The console command enters through tbuf_dump_text, which fetches a
// record and hands it to dump_line. The small text helpers return their buffer by value, so
// several of them can serve one printf call without sharing storage.
enum : unsigned
{
  Text_chars = 120,
  Field_chars = 24,
  Most_records = 1000000,
};

typedef unsigned long long ull;

struct Field
{
  char s[Field_chars];
};

Field count_text(Signed64 v)
{
  Field f;
  snprintf(f.s, sizeof(f.s), "%lld", (long long)v);
  return f;
}

// "M" and the digit of the record's mark, or blanks.
Field mark_text(Unsigned32 number)
{
  // The blanks stay in place when tbuf_mark_of gives a negative value.
  Field f = { "  " };
  int const m = tbuf_mark_of(number);
  if (m >= 0)
    snprintf(f.s, sizeof(f.s), "M%d", m);
  return f;
}

Field seconds_text(Signed64 clock)
{
  Field f = {};
  Strbuf b = { f.s, int(sizeof(f.s)) };
  dbg_print_seconds_clock(&b, clock, false);
  return f;
}

void dump_line(Unsigned32 index, Tbuf_record const *r)
{
  if (!tbuf_committed(r->number))
    {
      printf("event not yet committed\033[K%s", "\n");
      return;
    }
  char text[Text_chars + 1];
  Strbuf b = { text, int(sizeof(text)) };
  // The names mode is a global that the formatter reads, so it is switched on for this line and
  // then put back to what it was.
  bool const names = tbuf_names_mode;
  tbuf_names_mode = true;
  tbuf_format_record(&b, r);
  tbuf_names_mode = names;
  // Zero is what gets printed if tbuf_time_delta stores nothing, as its result is not looked at.
  Signed64 delta = 0;
  tbuf_time_delta(index, &delta);
  // The Field temporaries live until the whole printf call is done, which keeps the pointers into
  // them valid.
  printf("%-3s%10lu.  %120.120s %13.13s (%14.14s)  %13.13s (%14.14s) kclk=%u\n",
         mark_text(r->number).s, (unsigned long)r->number, text, count_text(delta).s, seconds_text(delta).s,
         count_text(Signed64(r->tsc)).s, seconds_text(Signed64(r->tsc)).s, unsigned(r->kclock));
}

class Tbuf_dump_module final : public Kmon_module
{
public:
  Tbuf_dump_module() : Kmon_module("MONITORING") {}

  Action_code action(int, void **, char const **, int *) override
  {
    putchar('\n');
    tbuf_dump_text(0, Most_records);
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  static constexpr Cmd _cmds[1] = {
    { 0, nullptr, "tbufdumptext", "", nullptr, nullptr },
  };
};

Static_object<Tbuf_dump_module> dump_module;

}

void tbuf_dump_text(Unsigned32 first, Unsigned32 count)
{
  // Comparing the distance from first avoids computing first + count, which could wrap around.
  // With first 5 and count 3 the loop prints 5, 6 and 7.
  for (Unsigned32 i = first; i - first < count; ++i)
    {
      Tbuf_record const *r = tbuf_visible_entry_at(i);
      if (!r)
        return;
      dump_line(i, r);
    }
}

void kmon_init_tbuf_dump() { dump_module.construct(); }
