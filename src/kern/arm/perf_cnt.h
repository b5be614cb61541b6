#pragma once
// The performance monitor: set up on each CPU so that the kernel debugger
// can read the counters; the debugger chooses the events.

class Cpu;

class Perf_cnt final
{
public:
  // Enables the cycle counter and all event counters of the calling CPU.
  static void init(Cpu const &cpu);
};
