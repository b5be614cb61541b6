/*
 * Gives the heap tests one static page-aligned buffer, refilled with 0xa5 before each init.
 */
#include "heap_fixture.h"

namespace {
alignas(Kmon_heap::Page_size) char heap_mem[Kmon_heap::Size];
}

void Heap_test::SetUp()
{
  memset(heap_mem, 0xa5, sizeof(heap_mem));
  kmon_heap().init(heap_mem);
}

char *Heap_test::mem() { return heap_mem; }
