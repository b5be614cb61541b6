#include "kmon/kmon_objects_init.h"

#include "kmon/simple_heap.h"

void kmon_init_objects()
{
  kmon_heap_init();
}
