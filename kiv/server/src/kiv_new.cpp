// The root task's operator new: small objects from the root task's own
// container, larger ones as whole pages from the page allocator. A block's
// page header names its container either way, so delete needs only the
// address. Exhaustion throws, which the server loop answers with -12.

#include <new>

#include "malloc.h"
#include "q7/runtime_error.h"

void *operator new(std::size_t size)
{
  void *p = size <= Kiv::Large_blocks::Threshold ? Kiv::Kiv_alloc::instance().alloc(size)
                                                  : Kiv::Large_blocks::alloc(size);
  if (!p)
    throw Q7::Out_of_memory();
  return p;
}

void *operator new[](std::size_t size)
{
  return operator new(size);
}

void operator delete(void *p) noexcept
{
  Kiv::free_block(p);
}

void operator delete[](void *p) noexcept
{
  Kiv::free_block(p);
}

void operator delete(void *p, std::size_t) noexcept
{
  Kiv::free_block(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
  Kiv::free_block(p);
}
