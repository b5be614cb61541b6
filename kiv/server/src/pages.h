#pragma once
// One reference counter per 4-KiB page of the memory the root task
// manages: pages that several dataspaces share know their users.

#include <cstdint>

#include "page_alloc.h"

namespace Kiv {

struct Pages
{
  // The counter of the page that holds addr, which must lie in
  // [base_addr, max_addr).
  static std::uint32_t &ref_count(void *addr);

  static std::uint32_t *pages;
  static Addr base_addr;
  static Addr max_addr;
};

// The counter of the page that holds a, changed atomically: the
// contiguous kinds of dataspace share the counters with the
// non-contiguous one. Beside the counters, which it reaches without the
// global offset table.
std::uint32_t page_ref_add(Addr a, int delta);

}
