// The functions every trace record calls: the time stamp, the two counters
// the performance-monitor set-up installs, and the direct printer.

#include "kmon/tbuf.h"
#include "kmon/tbuf_clock.h"

namespace {

Unsigned64 read_zero() { return 0; }

void print_nothing(Tbuf_record const *, char const *) {}

}

Tbuf_hooks tbuf_hooks = { print_nothing, read_zero, read_zero, tbuf_read_clock };

void tbuf_set_counter_reader(int n, Tbuf_counter_reader reader)
{
  if (!reader)
    reader = read_zero;
  if (n == 0)
    tbuf_hooks.counter0 = reader;
  else if (n == 1)
    tbuf_hooks.counter1 = reader;
}

Unsigned64 tbuf_read_counter(int n)
{
  return n == 0 ? tbuf_hooks.counter0() : n == 1 ? tbuf_hooks.counter1() : 0;
}
