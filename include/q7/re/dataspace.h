#pragma once
// Client side of the dataspace protocol (0x4000).

#include <stdint.h>

#include "q7/ipc.h"

namespace Vorq {

class Dataspace
{
public:
  enum : int { Protocol = 0x4000 };

  explicit Dataspace(Q7::Cap cap) : _cap(cap) {}

  // Maps the page(s) at offset into the 2^*order window around local_addr
  // (of map_task when valid); *order out: the order that was mapped.
  long map(uint64_t offset, unsigned *order, q7_umword_t flags, q7_umword_t local_addr,
           Q7::Cap map_task) const;
  // Maps [start, end) from offset in the largest blocks that fit.
  long map_region(uint64_t offset, q7_umword_t flags, uint64_t start, uint64_t end,
                  Q7::Cap map_task) const;
  // The size, 0 on any failure.
  uint64_t size() const;
  long copy_in(uint64_t dst_offset, Q7::Cap src, uint64_t src_offset, uint64_t size) const;
  // Zeroes [offset, offset + size).
  long clear(uint64_t offset, uint64_t size) const;
  long allocate(uint64_t offset, uint64_t size) const;

private:
  Q7::Cap _cap;
};

}
