/*
 * Walks the remote map's regions and then its areas in batches, and enters each range into the
 * local map. Range ends are inclusive, so 0x1000 to 0x1fff has size 0x1000. The first placement
 * failure stops the copy, and what was placed before stays in the map.
 */
#include "region_copy.h"

#include <cstring>

namespace Rilo {

namespace {

enum : unsigned { Info_capacity = 50, Pager_rwx = 0x407, Area_flags = 0 };

long copy_region(Remote_map &remote, Map_core &map, Range const &r)
{
  char name[Info_capacity];
  long n = remote.get_info(r.start, name, sizeof name);
  // The length counts the terminating zero, so "root" comes as 5 and is passed as 4; a failed
  // answer gives an unnamed region and does not stop the copy.
  unsigned len = n > 0 ? unsigned(n) - 1 : 0;
  Vorq::Region_handler const h(remote.cap(), Q7_CAP_NONE, 0, Pager_rwx);
  q7_umword_t start = r.start;
  // A region of one byte or one that ends before it starts is no region.
  if (r.end <= r.start)
    return Map_core::Err_no_place;
  return map.attach(&start, r.end - r.start + 1, h, 0, 0, name, len, 0);
}

long copy_area(Map_core &map, Range const &r)
{
  if (r.end < r.start)
    return Map_core::Err_no_place;
  q7_umword_t start = r.start;
  return map.reserve_area(&start, r.end - r.start + 1, Area_flags, 0);
}

// Lists from 0 until an empty or failed answer, copying each range.
template<typename LIST, typename COPY>
long copy_all(LIST &&list, COPY &&copy)
{
  Range ranges[Remote_map::Max_listed + 1];
  for (q7_umword_t from = 0;;) {
    long const n = list(from, ranges);
    if (n <= 0)
      return 0;
    if (n > long(Remote_map::Max_listed))
      return Copy_overrun;
    for (long i = 0; i < n; ++i)
      if (long e = copy(ranges[i]); e < 0)
        return e;
    q7_umword_t const last = ranges[n - 1].end;
    // Nothing follows a range that ends at the top address: last + 1 would wrap to 0 and list the
    // map from its start again.
    if (last == ~q7_umword_t(0))
      return 0;
    from = last + 1;
  }
}

}

long insert_regions(Remote_map &remote, Map_core &map)
{
  long const e = copy_all([&](q7_umword_t a, Range *o) { return remote.get_regions(a, o); },
                          [&](Range const &r) { return copy_region(remote, map, r); });
  if (e < 0)
    return e;
  return copy_all([&](q7_umword_t a, Range *o) { return remote.get_areas(a, o); },
                  [&](Range const &r) { return copy_area(map, r); });
}

}
