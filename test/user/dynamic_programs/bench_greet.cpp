// The example's benchmark variant (benchmark kernel only): its first line,
// then how many instructions ran from the root task's start of the
// program (the mark kiv's loader sets) until that line was out.

#include <stdio.h>

#include "kern/test_debug_svc.h"

namespace {

unsigned long count()
{
  register unsigned long r0 asm("r0");
  asm volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  return r0;
}

}

int main()
{
  puts("Hi World! (shared)");
  unsigned long const first_line = count();
  printf("bench: demo_start_to_first_line_instructions %lu\n", first_line);
  return 3;
}
