#pragma once
// The dying program's region map as the backtrace server asks it: which
// region holds an address, and the name and file offset of a region.

#include <stddef.h>
#include <stdint.h>

#include "q7/ipc.h"

class Region_source
{
public:
  virtual ~Region_source() = default;
  // The start of the region that holds addr into *start; 0 or an error.
  virtual long find(q7_umword_t addr, q7_umword_t *start) = 0;
  // The name (zero-terminated, cut to capacity) and file offset of the
  // region at start; 0 or an error.
  virtual long get_info(q7_umword_t start, char *name, q7_umword_t capacity,
                        uint64_t *offset) = 0;
};

// The region map behind a capability, through the region-map protocol.
class Rm_region_source final : public Region_source
{
public:
  explicit Rm_region_source(Q7::Cap rm) : _rm(rm) {}
  long find(q7_umword_t addr, q7_umword_t *start) override;
  long get_info(q7_umword_t start, char *name, q7_umword_t capacity, uint64_t *offset) override;

private:
  Q7::Cap _rm;
};

// The backing file of addr: the name into name (cut to size and
// zero-terminated), the region's file offset, and a start whose distance
// to that offset is page aligned; 0, or -1 (or the region map's error
// below -1) when addr lies in no region or in one without a name.
long find_backing_region(Region_source &rm, q7_umword_t addr, q7_umword_t *start,
                         q7_umword_t *offset, char *name, size_t size);
