// The heap: the program break, and anonymous mappings for the allocator's
// large blocks and for when the break cannot move.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>

using namespace Linux_abi;

namespace {

// Whole pages, as Linux takes a length (a positive one, so it cannot wrap).
unsigned long whole_pages(long length)
{
  return (static_cast<unsigned long>(length) + Page_size - 1) & ~(Page_size - 1);
}

} // namespace

long Libc_dispatch::brk(long end)
{
  return static_cast<long>(q7_libc_heap_brk(static_cast<unsigned long>(end)));
}

// Only fresh readable and writable anonymous memory placed by the back-end
// is served; a mapping of a file, at a fixed address or with other rights
// (a guard page) waits for the mapping back-end.
long Libc_dispatch::mmap2(long address, long length, long prot, long flags, long fd,
                          long page_offset)
{
  auto const f = static_cast<unsigned long>(flags);
  if (!(f & Map_anonymous) || (f & Map_fixed) ||
      static_cast<unsigned long>(prot) != Prot_read_write)
    return not_served(Sys_mmap2);
  if (length <= 0)
    return -Einval;
  return q7_libc_heap_map(whole_pages(length));
}

long Libc_dispatch::munmap(long address, long length)
{
  if (length <= 0)
    return -Einval;
  return q7_libc_heap_unmap(static_cast<unsigned long>(address), whole_pages(length));
}
