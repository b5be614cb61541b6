#pragma once
/* What a program thread shares with its loader, in the loader's memory,
 * named by the thread's UTCB word signal_state: the thread changes its own
 * signal mask and makes signals below 32 pending for itself there without
 * a call, and calls deliver, where the loader takes what is pending, when
 * that may have made a signal deliverable. Sets are two words, signal n
 * being bit n - 1. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct q7_signal_shared
{
  /* The thread's mask: written by the thread, and by the loader only
   * while the thread is stopped in its exception handler. */
  uint32_t mask[2];
  /* Signals 1 to 31 the thread sent itself; the loader takes them. */
  uint32_t raised;
  /* The loader's: the thread's own pending set and the program's. */
  uint32_t const volatile *pending[2];
  /* The loader's: called like a function without arguments, it delivers
   * the thread's deliverable signals and returns. */
  unsigned long deliver;
};

#ifdef __cplusplus
}
#endif
