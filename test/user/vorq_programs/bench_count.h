/* The benchmark kernel's instruction count, as a program under the
 * loader reads it: mark() starts a count, count() answers it so far. */
#pragma once

#include "kern/test_debug_svc.h"

static inline unsigned long count(void)
{
  register unsigned long r0 asm("r0");
  __asm__ volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  return r0;
}

static inline void mark(void)
{
  __asm__ volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
}
