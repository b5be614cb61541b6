#include "startup_mark.h"

#ifdef Q7_BENCH
#include <cstdio>

#include "kern/test_debug_svc.h"
#include "q7/types.h"
#endif

namespace Kiv {

#ifdef Q7_BENCH
void startup_done()
{
  register q7_umword_t r0 asm("r0");
  asm volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  std::printf("bench: kiv_startup_instructions %lu\n", (unsigned long)r0);
}
#else
void startup_done()
{}
#endif

}
