#pragma once
// The performance monitor: set up on each CPU so that the kernel debugger
// can read the counters; the debugger chooses the events.

#include "types/types.h"

class Cpu;

class Perf_cnt final
{
public:
  // Enables the cycle counter and all event counters of the calling CPU.
  static void init(Cpu const &cpu);
  static Unsigned64 read_cycle_counter();
  // Event counter n; the cycle counter for n at or beyond the last one.
  static Unsigned64 read_counter(int n);
  // The event counter n counts; 0 for no such counter.
  static Mword event_type(int n);
  static char const *type_name() { return "ACor"; }
  static int nr_counters() { return _nr_counters; }

private:
  static int _nr_counters;
};
