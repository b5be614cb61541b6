// The time stamp of the trace records: the generic timer's physical count,
// which every CPU reads alike.

#include "kmon/tbuf_clock.h"

#include "kern/arm/timer_regs.h"

Unsigned64 tbuf_read_clock() { return Timer_regs::read_cntpct(); }
