// The C library's heap of a static program: a heap in the program's own
// image (its pages come from its pager on first touch). Its end is
// libc_exit.cpp's; its output, thread pointer, clock and sleep are
// libc_base_backends.cpp's.

#include "q7/libc_backends.h"
#include "static_heap.h"

#include <time.h>

// The runtime and the C library exchange records in one layout, musl's,
// whose time is 64 bits wide (the toolchain's own C library's is not).
static_assert(sizeof(struct timespec) == 16, "the runtime is compiled over musl's headers");

namespace {

enum : unsigned long
{
  Heap_bytes = Vorq::Static_heap::Max_pages * Vorq::Static_heap::Page,
};

alignas(Vorq::Static_heap::Page) unsigned char heap_area[Heap_bytes];
constinit Vorq::Static_heap heap(heap_area, Heap_bytes);

}

extern "C" unsigned long q7_libc_heap_brk(unsigned long end)
{
  return heap.brk(end);
}

extern "C" long q7_libc_heap_map(unsigned long length)
{
  return heap.map(length);
}

extern "C" long q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  return heap.unmap(address, length);
}
