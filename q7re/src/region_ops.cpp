// The dataspace side of a program's region map.

#include "q7/re/util/region_ops.h"

#include "q7/re/dataspace.h"

namespace Vorq {

namespace {

// Decides how a region's dataspace is used: free clears memory only for regions that are neither
// reserved nor pager-handled, while map_info accepts a pager region with a valid capability.
bool backed(Region_handler const &h)
{
  return !(h.flags() & (Util::Region_reserved | Util::Region_pager)) && h.memory().is_valid();
}

}

long Region_ops::map_info(Region_handler const &h, q7_umword_t *, q7_umword_t *)
{
  return (h.flags() & Util::Region_reserved) || !h.memory().is_valid() ? -2 : 0;
}

void Region_ops::free(Region_handler const &h, uint64_t offset, uint64_t size)
{
  if (backed(h))
    Dataspace(h.memory()).clear(offset, size);
}

}
