#pragma once
// Benchmark-build figure of the trace buffer.

#ifdef Q7_BENCH
// Prints the instructions of one record reserved and committed.
void bench_tbuf();
#endif
