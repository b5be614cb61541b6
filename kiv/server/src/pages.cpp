/*
 * Finds a page's counter by its address's distance from base_addr, and changes that counter
 * atomically.
 */
#include "pages.h"

#include "kiv_assert.h"

namespace Kiv {

std::uint32_t *Pages::pages;
Addr Pages::base_addr;
Addr Pages::max_addr;

std::uint32_t &Pages::ref_count(void *addr)
{
  Addr const a = reinterpret_cast<Addr>(addr);
  KIV_ASSERT("kiv/server/src/pages", a >= base_addr);
  KIV_ASSERT("kiv/server/src/pages", a < max_addr);
  return pages[(a - base_addr) >> 12];
}

std::uint32_t page_ref_add(Addr a, int delta)
{
  // A negative delta wraps as unsigned, so adding it subtracts; the new count is returned.
  return __atomic_add_fetch(&Pages::ref_count(reinterpret_cast<void *>(a)), std::uint32_t(delta),
                            __ATOMIC_RELAXED);
}

}
