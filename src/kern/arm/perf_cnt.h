#pragma once
// The performance monitor: set up on each CPU so that the kernel debugger
// can read the counters and record two of them in every trace record; the
// debugger chooses the events.

#include "types/types.h"

class Cpu;

class Perf_cnt final
{
public:
  // Enables the cycle counter and all event counters of the calling CPU.
  static void init(Cpu const &cpu);

  // PMCCNTR (the counter is 32 bits wide: the high word is 0); 0 without
  // a usable monitor.
  static Unsigned64 read_cycle_counter();
  // Event counter n; the cycle counter for n at or above the number of
  // event counters; 0 without a usable monitor.
  static Mword read_counter(int n);
  // The event-type register of counter n, 0 for a counter not there.
  static Mword event_type(int n);
  static char const *type_name() { return "ACor"; }
  // For trace counter n (0 or 1): "on", the event's name "e<event>", the
  // type register; 0 when n is out of range or no monitor is usable.
  static int event_name(int n, char const **state, char const **name, Mword *type, Mword *a,
                        Mword *b, Mword *c);
  // Programs event counter n (0 or 1) with event, counting in user mode
  // when user is set and in the kernel's mode when kernel is set (the
  // monitor has no edge counting: edge is ignored), and installs the
  // trace buffer's reader for it. 0 for another n, else 1.
  static int setup_tbuf_counters(int n, Mword event, bool user, bool kernel, bool edge);

  // The type register value for event with the mode filters (version: the
  // monitor's ID_DFR0 version field; filters exist from version 2 on).
  static Mword event_type_value(Mword event, bool user, bool kernel, Mword version);

  static int nr_counters() { return _nr_counters; }

private:
  static int _nr_counters;
  static Mword _version;
};
