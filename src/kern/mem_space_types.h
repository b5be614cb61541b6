#pragma once
// Address types of the mapping interface and the bit helpers its alignment
// checks use.

#include "types/types.h"

typedef Unsigned64 Phys_addr;
typedef Address Virt_addr;
typedef unsigned Page_order;

namespace Config {
enum : unsigned
{
  PAGE_SHIFT = 12,  // the smallest page: 4 KiB
};
}

namespace cxx {

// The bits of v below bit order.
template<typename T>
inline T get_lsb(T v, unsigned order)
{ return order >= sizeof(T) * 8 ? v : v & ((T(1) << order) - 1); }

inline bool is_zero(Unsigned64 v) { return v == 0; }

}
