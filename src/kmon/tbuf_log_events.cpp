// Preparing and searching the log-event table.

#include "kmon/tbuf_log_events.h"

#include <string.h>

namespace {

// Expects everything from begin up to at to be sorted already and shifts the greater names up one
// slot. Stopping at an equal name keeps equal names in their old order.
void insert_sorted(Tbuf_log_event *begin, Tbuf_log_event *at)
{
  Tbuf_log_event e = *at;
  for (; at > begin && strcmp(at[-1].name, e.name) > 0; --at)
    *at = at[-1];
  *at = e;
}

}

bool log_event_same(Tbuf_log_event const *a, Tbuf_log_event const *b)
{
  return a->formatter == b->formatter && !strcmp(a->name, b->name) && !strcmp(a->tag(), b->tag());
}

unsigned tbuf_prepare_log_events(Tbuf_log_event *begin, Tbuf_log_event *end)
{
  for (Tbuf_log_event *e = begin + 1; e < end; ++e)
    insert_sorted(begin, e);
  Tbuf_log_event *distinct_end = end;
  for (Tbuf_log_event *e = begin + 1; e < distinct_end;)
    {
      if (!log_event_same(e, e - 1))
        {
          ++e;
          continue;
        }
      // The entries behind e close the gap and e stays put, since an unchecked one now stands
      // there. With A, A, A, B the first round gives A, A, B, A and the second A, B, A, A, so
      // distinct_end falls from 4 to 2.
      Tbuf_log_event dup = *e;
      memmove(e, e + 1, (end - e - 1) * sizeof(*e));
      end[-1] = dup;
      --distinct_end;
    }
  return begin == end ? 0 : unsigned(distinct_end - begin);
}

Tbuf_log_event *log_event_find(char const *text, unsigned from)
{
  Tbuf_log_events const &t = tbuf_log_events();
  for (unsigned i = from; i < t.distinct; ++i)
    if (!strcmp(t.begin[i].name, text) || !strcmp(t.begin[i].tag(), text))
      return &t.begin[i];
  return nullptr;
}

void log_event_switch_all(Tbuf_log_event const *e, Unsigned8 value)
{
  Tbuf_log_events const &t = tbuf_log_events();
  if (e->patch)
    log_event_patch(e, value);
  // The search starts behind the distinct events, so e itself is not patched twice.
  for (Tbuf_log_event const *d = t.begin + t.distinct; d < t.end; ++d)
    if (d->patch && log_event_same(d, e))
      log_event_patch(d, value);
}
