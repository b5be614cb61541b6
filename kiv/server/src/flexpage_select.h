#pragma once
// The flexpage that answers a map request on contiguous memory: the
// largest naturally aligned block around the requested byte that lies in
// the memory, whose image around the hot spot lies in the receive window,
// and whose offset the hot spot shares.

#include <cstdint>

#include "page_alloc.h"

namespace Kiv {

struct Fpage_answer
{
  enum : std::uint32_t { Failed = 0xffffffff };

  std::uint32_t word0;   // the memory flexpage, or a negative error
  std::uint32_t word1;   // the byte's offset inside it, or Failed

  bool ok() const { return word1 != Failed; }
  Addr base() const { return word0 & 0xfffff000u; }
  unsigned order() const { return (word0 >> 6) & 0x3f; }
};

// Memory [start, start + rounded_size), the byte at offset; rights go
// into the flexpage; hot spot and window [wmin, wmax] as the client sent
// them.
Fpage_answer largest_flexpage(Addr start, std::uint64_t rounded_size, Addr offset, unsigned rights,
                              Addr hot, Addr wmin, Addr wmax);

}
