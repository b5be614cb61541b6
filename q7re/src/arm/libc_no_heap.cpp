// The heap back-end of a program that has no heap of the C library's: the
// break never moves and nothing is mapped. A dynamically linked program's
// heap is the file layer's anonymous memory, which its dynamic loader
// builds before anything allocates; the root pager's bookkeeping comes from
// its page pool.

#include "q7/libc_backends.h"

namespace {

enum : long
{
  Enomem = 12,
  Einval = 22,
};

}

extern "C" unsigned long q7_libc_heap_brk(unsigned long)
{
  return 0;
}

extern "C" long q7_libc_heap_map(unsigned long)
{
  return -Enomem;
}

extern "C" long q7_libc_heap_unmap(unsigned long, unsigned long)
{
  return -Einval;
}
