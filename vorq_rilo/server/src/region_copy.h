#pragma once
// Start-up's copy of the root task's map of this task into the loader's
// own: every region becomes a pager region whose faults go back to the
// root task's map, every area an area.

#include "loader_map.h"

namespace Rilo {

struct Range
{
  q7_umword_t start;
  q7_umword_t end;
};

// The root task's map as the copy reads it.
class Remote_map
{
public:
  enum : unsigned { Max_listed = 31 };

  // Up to Max_listed ranges from addr on into out: their number, or a
  // negative code. More than Max_listed is a broken map.
  virtual long get_regions(q7_umword_t addr, Range *out) = 0;
  virtual long get_areas(q7_umword_t addr, Range *out) = 0;
  // The name of the region at addr into name (capacity bytes): its length
  // with the terminating zero, or a negative code.
  virtual long get_info(q7_umword_t addr, char *name, unsigned capacity) = 0;
  // The root task's map, which answers the copied regions' faults.
  virtual Q7::Cap cap() const = 0;

protected:
  ~Remote_map() = default;
};

enum : long { Copy_overrun = -1002 };

// 0, a placement failure of the loader's map, or Copy_overrun when the
// root task listed more than a reply holds.
long insert_regions(Remote_map &remote, Map_core &map);

}
