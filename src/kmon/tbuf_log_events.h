#pragma once
// The table of log-event descriptors, prepared on first use: sorted by
// name with the distinct events first (record type Tbuf_dynentries + index)
// and their duplicates, the further points of each event, after them.

#include "kmon/tbuf_log_event.h"

struct Tbuf_log_events
{
  Tbuf_log_event *begin;
  Tbuf_log_event *end;
  unsigned distinct;

  unsigned size() const { return unsigned(end - begin); }
};

// Sorts the descriptors in place, stable by name, and moves every one
// equal to the one before it (name, tag, formatter) to the end: the number
// of distinct events.
unsigned tbuf_prepare_log_events(Tbuf_log_event *begin, Tbuf_log_event *end);

// The kernel's table, prepared.
Tbuf_log_events const &tbuf_log_events();

// Whether two descriptors name the same event.
bool log_event_same(Tbuf_log_event const *a, Tbuf_log_event const *b);
// The first distinct event from index from whose name or tag is text.
Tbuf_log_event *log_event_find(char const *text, unsigned from);
// The byte at the event's patch address: its record type while on, else 0.
Unsigned8 log_event_enabled(Tbuf_log_event const *e);
void log_event_patch(Tbuf_log_event const *e, Unsigned8 value);
// Patches e and each of its duplicates.
void log_event_switch_all(Tbuf_log_event const *e, Unsigned8 value);
// The record type of distinct event e.
inline Unsigned8 log_event_type(Tbuf_log_event const *e)
{
  return Unsigned8(Tbuf_dynentries + (e - tbuf_log_events().begin));
}
