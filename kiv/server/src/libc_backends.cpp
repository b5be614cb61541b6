// The C library's heap and end in the root task (its output, thread
// pointer and clock are the runtime's). The heap never grows by the break:
// the page allocator hands out blocks wherever they are free, so every
// block the C library's allocator asks for is an anonymous mapping of
// whole pages from it.

#include <cstring>

#include "page_alloc.h"
#include "q7/libc_backends.h"
#include "start_state.h"

namespace {

enum : unsigned long
{
  Page = 4096,
};

enum : long { Enomem = 12, Einval = 22 };

}

extern "C" unsigned long q7_libc_heap_brk(unsigned long)
{
  return 0;
}

extern "C" long q7_libc_heap_map(unsigned long length)
{
  if (!length || length > ~0ul - Page)
    return -Einval;
  unsigned long const size = (length + Page - 1) & ~(Page - 1);
  Kiv::Addr const a = Kiv::page_alloc().alloc(size, Page);
  if (!a)
    return -Enomem;
  std::memset(reinterpret_cast<void *>(a), 0, size);
  return long(a);
}

extern "C" long q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  if (address & (Page - 1) || !length)
    return -Einval;
  Kiv::page_alloc().free(address, (length + Page - 1) & ~(Page - 1));
  return 0;
}

extern "C" void q7_libc_exit(int status)
{
  Kiv::kiv_exit(status);
}
