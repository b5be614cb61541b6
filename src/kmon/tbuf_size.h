#pragma once
// The size of the trace buffer: from the kernel options' request to the
// memory behind it.

#include "types/types.h"

enum : Unsigned32
{
  Tbuf_default_entries = 32768,
  Tbuf_min_entries = 64,
  Tbuf_max_request = 0x800000,     // the most entries a request may reach
  Tbuf_max_bytes = 8u << 20,       // the most memory the ring may take
};

enum Tbuf_size_error
{
  Tbuf_size_ok,
  Tbuf_too_many_entries,   // no power of two up to Tbuf_max_request reaches it
  Tbuf_no_memory,          // the pages could not all be mapped
};

struct Tbuf_size
{
  Tbuf_size_error error;
  Unsigned32 entries;
  Mword wanted;   // bytes
  Mword got;      // bytes mapped
};

// Maps bytes (a multiple of 4 KiB) of ring and returns how many it could.
typedef Mword (*Tbuf_map_fn)(Mword bytes);

// The entries for request: the smallest power of two from 64 on that holds
// it; then the ring's memory through map (more than Tbuf_max_bytes is never
// mapped and counts as Tbuf_max_bytes got).
Tbuf_size tbuf_size_ring(Unsigned32 request, Tbuf_map_fn map);
