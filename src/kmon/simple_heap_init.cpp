/*
 * Feeds the shared heap: init gets the memory only after the null check.
 */
#include "kmon/simple_heap.h"

#include "kern/kmem_alloc.h"
#include "kern/panic.h"

void kmon_heap_init()
{
  void *const mem = Kmem_alloc::allocator()->alloc(Kmon_heap::Size);
  if (!mem)
    panic("No memory for simple_malloc heap");
  kmon_heap().init(mem);
}
