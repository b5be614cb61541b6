// A new user thread in its own block of kernel memory.

#include <string.h>

#include "kern/kmem_alloc.h"
#include "kern/ram_quota.h"
#include "kern/thread.h"
#include "types/placement_new.h"

Thread *create_thread_object(Ram_quota *quota, int *err)
{
  *err = 12;
  if (!quota->alloc(Context::Size))
    return nullptr;
  void *block = Kmem_alloc::allocator()->alloc(Context::Size);
  if (!block)
    {
      quota->free(Context::Size);
      return nullptr;
    }
  memset(block, 0, sizeof(Thread));
  return new (block) Thread(quota);
}

Thread::~Thread()
{
  _quota->free(Context::Size);
}

void Thread::operator delete(void *block)
{
  Kmem_alloc::allocator()->free(Context::Size, block);
}
