/*
 * Keeps the value the supervisor call returns in r0 until the program's arguments are at hand;
 * without Q7_BENCH both functions do nothing.
 */
#include "bench_mark.h"

#ifdef Q7_BENCH
#include <cstdio>
#include <cstring>

#include "kern/test_debug_svc.h"

namespace {

unsigned long loader_start_count;

}

void Rilo::note_loader_start()
{
  register unsigned long r0 asm("r0");
  asm volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  loader_start_count = r0;
}

void Rilo::print_loader_start(int argc, char **argv)
{
  // argc is tested first, so that argv[1] exists.
  if (argc > 1 && !std::strcmp(argv[1], "parts"))
    std::printf("bench: loader_start_to_vorq_instructions %lu\n", loader_start_count);
}
#else
void Rilo::note_loader_start()
{}

void Rilo::print_loader_start(int, char **)
{}
#endif
