// The heap of a dynamically linked program is the file layer's anonymous
// memory, which its dynamic loader builds before anything allocates: until
// then there is none, and the break never moves.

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
