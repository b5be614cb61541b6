// The standard library's yielding on the kernel. Its sleeping is the C
// library's own, over the sleep back-end, which the dispatch repeats until
// the clock has passed the end.

#include <sched.h>

#include "q7/ipc.h"
#include "q7/sleep.h"

extern "C" int sched_yield(void)
{
  Q7::invoke(Q7_SEL_RECV_NOBODY, 0, Q7_TIMEOUT_BOTH_ZERO, q7_current_utcb());
  return 0;
}
