// The two counters every trace record carries: their readers, installed by
// the performance-monitor set-up.

#include "kern/kmon_hooks.h"

namespace {

enum : int { Counters = 2 };

Unsigned64 read_zero() { return 0; }

Tbuf_counter_reader readers[Counters] = { read_zero, read_zero };

}

void tbuf_set_counter_reader(int n, Tbuf_counter_reader reader)
{
  if (n < 0 || n >= Counters)
    return;
  readers[n] = reader ? reader : read_zero;
}

Unsigned64 tbuf_read_counter(int n) { return n >= 0 && n < Counters ? readers[n]() : 0; }
