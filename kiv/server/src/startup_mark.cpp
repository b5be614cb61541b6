#include "startup_mark.h"

#ifdef Q7_BENCH
#include <cstdio>

#include "kern/test_debug_svc.h"
#include "q7/types.h"
#endif

#ifdef Q7_BENCH
// At the entry, before the C library: the benchmark kernel's mark.
extern "C" void root_task_prepare()
{
  asm volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
}

void Kiv::loader_start_mark()
{
  asm volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
}

void Kiv::program_exit_mark()
{
  register q7_umword_t r0 asm("r0");
  asm volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  std::printf("bench: program_life_instructions %lu\n", (unsigned long)r0);
}

void Kiv::startup_done()
{
  register q7_umword_t r0 asm("r0");
  asm volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  std::printf("bench: kiv_startup_instructions %lu\n", (unsigned long)r0);
}
#else
// The root task maps its KIP itself, in main.
extern "C" void root_task_prepare()
{}

void Kiv::startup_done()
{}

void Kiv::loader_start_mark()
{}

void Kiv::program_exit_mark()
{}
#endif
