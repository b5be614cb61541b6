#ifdef Q7_BENCH

// Benchmark-build figure of the trace buffer: one record reserved and
// committed, the readers' calls included.

#include "kmon/tbuf_bench.h"

#include <stdio.h>

#include "kmon/tbuf.h"

namespace {

Mword cycles()
{
  Mword c;
  asm volatile("mrc p15, 0, %0, c9, c13, 0" : "=r"(c) : : "memory");  // PMCCNTR
  return c;
}

}

void bench_tbuf()
{
  Mword const before = cycles();
  Tbuf_record *const r = tbuf_new_entry();
  tbuf_commit(r);
  Mword const after = cycles();
  printf("bench: tbuf_record_instructions %lu\n", (unsigned long)(after - before));
  tbuf_clear();
}

#endif
