/*
 * Brackets a request with two supervisor calls, the second of which leaves its count in r0;
 * without Q7_BENCH both functions are empty.
 */
#include "bench_mark.h"

#ifdef Q7_BENCH
#include <cstdio>

#include "kern/test_debug_svc.h"

namespace {

unsigned requests_done;

}

void Ferlo::note_request()
{
  asm volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "memory");
}

void Ferlo::print_request_figure()
{
  register unsigned long r0 asm("r0");
  asm volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  unsigned long const count = r0;
  // The postfix increment tests the old value, so the first figure is cold and the next warm.
  char const *const name = requests_done++ ? "warm" : "cold";
  std::printf("bench: backtrace_%s_instructions %lu\n", name, count);
  std::fflush(stdout);
}
#else
void Ferlo::note_request()
{}

void Ferlo::print_request_figure()
{}
#endif
