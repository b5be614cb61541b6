// Word-aligned runs move 128 bytes at a time through the sixteen double
// registers every VFP unit has; what is left, and unaligned copies, go
// through the C library's copy.

#include "q7/re/vfs/bulk_copy.h"

#include <stdint.h>
#include <string.h>

namespace Vorq::Vfs {

namespace {

enum : size_t { Run = 128, Word_mask = 3 };

}

void bulk_copy(void *to, void const *from, size_t n)
{
#if defined(__arm__) && defined(__ARM_FP)
  if (n >= Run && !((uintptr_t(to) | uintptr_t(from)) & Word_mask))
    {
      char *t = static_cast<char *>(to);
      char const *f = static_cast<char const *>(from);
      size_t runs = n / Run;
      asm volatile("1: vldmia %[f]!, {d0-d15}\n"
                   "   subs %[runs], %[runs], #1\n"
                   "   vstmia %[t]!, {d0-d15}\n"
                   "   bne 1b\n"
                   : [t] "+r"(t), [f] "+r"(f), [runs] "+r"(runs)
                   :
                   : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11",
                     "d12", "d13", "d14", "d15", "cc", "memory");
      to = t;
      from = f;
      n %= Run;
      if (!n)
        return;
    }
#endif
  memcpy(to, from, n);
}

}
