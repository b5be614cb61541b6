/*
 * Clears a range in two steps: whole 128-byte rounds first, by eight-register stores on ARM and by
 * memset elsewhere, then the remainder by memset.
 */
#include "page_array_zero.h"

#include <cstring>

namespace Kiv {

namespace {

enum : Addr { Zero_round = 128 };

}

void zero_page_array(Addr a, Addr n)
{
  Addr const bulk = n & ~(Zero_round - 1);
#ifdef __arm__
  Addr const end = a + bulk;
  // Entering at the test lets an n below 128 store nothing. The test for equality ends the loop
  // only because bulk is a multiple of 128.
  asm volatile("mov r2, #0\n\tmov r3, #0\n\tmov r4, #0\n\tmov r5, #0\n\tmov r6, #0\n\t"
               "mov r8, #0\n\tmov r12, #0\n\tmov lr, #0\n\tb 2f\n"
               "1:\n\t.rept 4\n\tstmia %[p]!, {r2-r6, r8, r12, lr}\n\t.endr\n"
               "2:\n\tcmp %[p], %[end]\n\tbne 1b"
               : [p] "+r"(a)
               : [end] "r"(end)
               : "r2", "r3", "r4", "r5", "r6", "r8", "r12", "lr", "memory", "cc");
#else
  std::memset(reinterpret_cast<void *>(a), 0, bulk);
  a += bulk;
#endif
  std::memset(reinterpret_cast<void *>(a), 0, n - bulk);
}

}
