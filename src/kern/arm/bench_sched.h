#pragma once
// Benchmark-build figures of the scheduler, taken by the boot CPU's kernel
// thread once the tick runs: a thread switch through the scheduler and one
// timer tick from the interrupt to the interrupted code.

#ifdef Q7_BENCH
// Prints the figures, then "bench: figures done".
void bench_scheduler();
#endif
