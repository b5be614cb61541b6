#pragma once
// Benchmark-build figures of the interrupt path. Under icount the cycle
// counter counts executed instructions, so the figures are path lengths and
// repeat exactly from run to run.

#include "kern/arm/sysreg.h"

#ifdef Q7_BENCH
// Takes one timer interrupt and prints the instructions from unmasking it to
// the handler, from the handler back to the interrupted code, and the sum.
void bench_irq_entry_exit();
#endif

// Keeps the benchmark build's instruction count, which runs from the
// physical entry, across a set-up that resets the cycle counter; the set-up's
// own instructions are not counted. Other builds keep nothing.
class Bench_cycle_count_kept final
{
public:
#ifdef Q7_BENCH
  Bench_cycle_count_kept() : _count(Sysreg::read_pmccntr()) {}
  ~Bench_cycle_count_kept() { Sysreg::write_pmccntr(_count); }

private:
  Mword _count;
#else
  Bench_cycle_count_kept() {}
#endif
};
