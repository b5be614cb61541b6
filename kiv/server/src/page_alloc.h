#pragma once
// The root task's allocator of physical memory: a free list of address
// ranges kept in the free memory itself, sorted by address, in 8-byte
// granules. The root task sees memory one to one, so an address here is a
// pointer and a physical address at once.

#include <cstddef>
#include <cstdint>

#include "q7/dbg.h"

namespace Kiv {

using Addr = std::uintptr_t;

class Page_free_list
{
public:
  enum : Addr { Granule = 8, Page = 0x1000 };

  // A block of size bytes (rounded up to the granule) whose start is a
  // multiple of alignment (0 and anything below the granule count as the
  // granule) within [min, max], its last byte included; 0 when none fits.
  Addr alloc(Addr size, Addr alignment, Addr min = 0, Addr max = ~Addr(0));
  // alloc (Page, Page, min, max), the same first fit compiled for the one
  // size and alignment that every page fault of a program asks.
  Addr alloc_page(Addr min, Addr max);
  // A block of at least min_size and at most *size bytes, its length a
  // multiple of granularity; *size becomes the length given. 0 when none.
  Addr alloc_max(Addr min_size, Addr *size, Addr alignment, Addr granularity, Addr min = 0,
                 Addr max = ~Addr(0));
  // Returns a range. initial: memory that enters the allocator for the
  // first time, rounded inward to the granule; otherwise the size is
  // rounded up, and nothing happens unless memory can be given back.
  void free(Addr start, Addr size, bool initial = false);
  Addr total() const;
  // Prints every free block, when dbg is on.
  void dump(Vorq::Dbg const &dbg) const;
  // Calls f(start, size) for every free block, in address order.
  template<typename F>
  void for_each_block(F f) const
  {
    for (Block const *b = _head; b; b = b->next)
      f(reinterpret_cast<Addr>(b), b->size);
  }

  // Whether freed memory may come back (the kernel's mapping database
  // lets the root task revoke what it handed out).
  bool give_back = true;

private:
  struct Block
  {
    Block *next;
    Addr size;
  };

  // The start of a block of size bytes at alignment mask a taken from b
  // within [lo, max], or 0 when b cannot hold one.
  static Addr fit(Block const *b, Addr size, Addr a, Addr lo, Addr max);
  static Addr align_mask(Addr alignment);
  // Takes [s, s + size) out of *at, the link that points to b.
  static void take(Block **at, Block *b, Addr s, Addr size);
  // The first block from the head that fits, taken: its start, or 0.
  Addr first_fit(Addr size, Addr a, Addr lo, Addr max);
  void merge();

  Block *_head = nullptr;
};

// The root task's one instance.
Page_free_list &page_alloc();

}
