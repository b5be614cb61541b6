#ifdef Q7_TEST_BUILD

#include "kern/test_probed_access.h"

#include <stdio.h>

#include "kern/thread.h"

namespace {

enum : Address { Unmapped_address = 0x50000008 };
enum : Mword { Untouched = 0x5a5a };

}

// The data abort skips the load: the register keeps its value and the
// kernel goes on.
void test_probed_access()
{
  Thread *const t = Thread::current_thread();
  *t->user_access_probe() = 1;
  Mword v = Untouched;
  asm volatile("ldr %0, [%1]" : "+r"(v) : "r"(Unmapped_address) : "memory");
  *t->user_access_probe() = 0;
  printf("probed access: skipped, value %lx\n", (unsigned long)v);
}

#endif
