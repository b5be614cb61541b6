#pragma once
// What backs one region of a region map: the memory object, where in it the
// region starts, the client's own name of that object and the region's
// flags. Maps of different tasks differ in the memory type and in the
// operations (how a region is placed, mapped and cleared).

#include <stdint.h>

#include "q7/types.h"

namespace Vorq::Util {

// Region flags (the low 16 bits of the attach flags).
enum Region_flag : uint16_t
{
  Region_x = 0x1,
  Region_w = 0x2,
  Region_r = 0x4,
  Region_free_on_detach = 0x200,
  Region_pager = 0x400,
  Region_reserved = 0x800,
};

// Attach flags beyond the region bits, and those that reach placement.
enum Attach_flag : unsigned
{
  Attach_search = 0x20000,
  Attach_in_area = 0x40000,
  Attach_placement_mask = 0x1f0000,
  Attach_region_mask = 0xffff,
};

// Detach flags.
enum Detach_flag : unsigned
{
  Detach_overlap = 0x2,      // every overlapping region goes whole
  Detach_keep = 0x4,         // the detached part is not cleared
};

template<typename DS, typename OPS>
class Region_handler
{
public:
  using Memory = DS;
  using Ops = OPS;

  Region_handler() = default;
  Region_handler(DS const &memory, q7_umword_t client_cap, uint64_t offset, uint16_t flags)
  : _offset(offset), _memory(memory), _client_cap(client_cap), _flags(flags)
  {}

  uint64_t offset() const { return _offset; }
  DS const &memory() const { return _memory; }
  q7_umword_t client_cap() const { return _client_cap; }
  uint16_t flags() const { return _flags; }
  bool has(uint16_t f) const { return (_flags & f) == f; }

  // The same backing, starting o bytes further into the memory object.
  Region_handler advanced(uint64_t o) const
  {
    Region_handler h = *this;
    h._offset += o;
    return h;
  }

private:
  uint64_t _offset = 0;
  DS _memory{};
  q7_umword_t _client_cap = 0;
  uint16_t _flags = 0;
};

}
