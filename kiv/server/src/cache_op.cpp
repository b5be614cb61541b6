// Cache maintenance through the kernel's second system call.

#include "kernel_ops.h"
#include "q7/syscall.h"

namespace Kiv {

void cache_op(Cache_op op, Addr start, Addr end)
{
  register q7_umword_t r0 asm("r0") = op;
  register Addr r1 asm("r1") = start;
  register Addr r2 asm("r2") = end;
  register q7_umword_t r5 asm("r5") = Q7_SYSCALL_CACHE_OP;
  asm volatile("svc #0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r5) : "memory");
}

}
