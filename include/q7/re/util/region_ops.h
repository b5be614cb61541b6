#pragma once
// How a program's own region map treats its regions: each is backed by a
// dataspace capability the map holds, placed anywhere, cleared through it.

#include "q7/ipc.h"
#include "q7/re/util/region_handler.h"

namespace Vorq {

struct Region_ops;
using Region_handler = Util::Region_handler<Q7::Cap, Region_ops>;

struct Region_ops
{
  // -2 for a region without a dataspace, else 0: no constraint on placement.
  static long map_info(Region_handler const &h, q7_umword_t *lo, q7_umword_t *hi);
  // Clears [offset, offset + size) of the region's dataspace; reserved and
  // pager regions have none.
  static void free(Region_handler const &h, uint64_t offset, uint64_t size);
};

}
