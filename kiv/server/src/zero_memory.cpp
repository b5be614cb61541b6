/*
 * Splits a range into 1-KiB rounds, stored by an unrolled loop on ARM, and a rest for memset.
 */
#include "zero_memory.h"

#include <cstring>

namespace Kiv {

void zero_rounds(Addr a, Addr n)
{
#ifdef __arm__
  // 25 * 10 + 6 words make 1 KiB. The loop ends only on equality, so another n would run past end;
  // 0 stores nothing.
  Addr const end = a + n;
  asm volatile("mov r2, #0\n\tmov r3, #0\n\tmov r4, #0\n\tmov r5, #0\n\tmov r6, #0\n\t"
               "mov r8, #0\n\tmov r9, #0\n\tmov r10, #0\n\tmov r12, #0\n\tmov lr, #0\n\tb 2f\n"
               "1:\n\t.rept 25\n\tstmia %[p]!, {r2-r6, r8-r10, r12, lr}\n\t.endr\n\t"
               "stmia %[p]!, {r2-r6, r8}\n"
               "2:\n\tcmp %[p], %[end]\n\tbne 1b"
               : [p] "+r"(a)
               : [end] "r"(end)
               : "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "r12", "lr", "memory", "cc");
#else
  std::memset(reinterpret_cast<void *>(a), 0, n);
#endif
}

void zero_words(Addr a, Addr n)
{
  // 2500 gives 2048 here and leaves 452.
  Addr const bulk = n & ~Addr(Zero_round - 1);
  zero_rounds(a, bulk);
  std::memset(reinterpret_cast<void *>(a + bulk), 0, n - bulk);
}

}
