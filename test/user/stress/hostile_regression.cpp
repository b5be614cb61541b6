// Code of a regression case that runs in a task of its own, so that it
// lies with the hostile code (a fault there ends the thread; in the
// driver's own task it would stop the system).

#include "q7/cap_sel.h"
#include "q7/timeout.h"
#include "sys.h"

extern "C" void taken_server_main();

// Sleeps, takes a call that was queued meanwhile, and runs into a
// breakpoint without an exception handler: it ends, its capabilities stay.
void taken_server_main()
{
  using namespace Stress;
  enum : Mword { Three_ms = (10u << Q7_TIMEOUT_EXP_SHIFT) | 3 };   // 3 * 2^10 us
  sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV, q7_timeout(Q7_TIMEOUT_HALF_NEVER, Three_ms), 0);
  sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT, 0, 0);
  asm volatile("bkpt #0");
}
