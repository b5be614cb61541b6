#pragma once
// The kernel event counters of the trace buffer's status page as the
// values records store in place of a performance-monitor counter.

#include "types/types.h"

enum : unsigned { Tbuf_event_counters = 12 };

// The twelve counters (status-page words 3 to 14), set when the trace
// buffer is set up.
extern Unsigned32 const volatile *tbuf_event_counter_words;

// For a negative event: records store kernel event counter (event & 0xff)
// as counter n (0 or 1); true when one was selected. Any other event drops
// the selection and the default reader is installed.
bool tbuf_select_counter(int n, Signed32 event);

struct Tbuf_counter_info
{
  char const *state;
  char const *name;
  Mword value;   // the counter's index | 0x80000000
};

// For a selected kernel event counter its state "on", name and value and
// true; otherwise "off", an empty name and false.
bool tbuf_counter_info(int n, Tbuf_counter_info *info);
