#pragma once
// The stress program's system calls: an invocation with every argument
// register its own, and the cache maintenance of a range.

#include "q7/syscall.h"
#include "stand_in_io.h"

namespace Stress {

using Stand_in::utcb;

struct Result
{
  Mword tag;
  Mword label;
};

// System call nr (0 invokes) with the tag, the selector, the timeout pair
// and the label in their registers; the result tag and received label.
inline Result sys(Mword tag, Mword selector, Mword timeouts, Mword label, Mword nr = Q7_SYSCALL_INVOKE)
{
  register Mword r0 asm("r0") = tag;
  register Mword r2 asm("r2") = selector;
  register Mword r3 asm("r3") = timeouts;
  register Mword r4 asm("r4") = label;
  register Mword r5 asm("r5") = nr;
  asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
  return { r0, r4 };
}

// System call 1 on [start, end) with operation op; its result.
inline Mword cache_op(Mword op, Mword start, Mword end)
{
  register Mword r0 asm("r0") = op;
  register Mword r1 asm("r1") = start;
  register Mword r2 asm("r2") = end;
  register Mword r5 asm("r5") = Q7_SYSCALL_CACHE_OP;
  asm volatile("svc #0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r5) : "memory");
  return r0;
}

}
