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

}
