#pragma once
// Test support for code on top of Kmem_alloc: the heap window as host memory
// at its kernel address, a KIP with the boot loader's descriptors, and the
// heap blocks the allocator maps, as recorded pairs.

#include <utility>
#include <vector>

#include "kern/kip.h"
#include "kern/kmem_alloc.h"

namespace Kmem_test {

enum : Address
{
  Ram_base = 0x80000000,
  Image_reserved_end = 0x801fffff,  // the boot loader reserves the image's region
};

// Makes the heap window usable host memory (once per process).
void map_heap_window();

// A KIP as the boot loader leaves it for ram bytes of RAM at Ram_base.
void fill_kip(Kip *kip, Unsigned64 ram);

// (virtual, physical) of every heap block mapped since the last reset.
std::vector<std::pair<Address, Address>> &mapped_blocks();

// Forgets the translation regions and recorded blocks of an earlier boot.
void reset();

// A published allocator over ram bytes of RAM with the given option.
class Booted final
{
public:
  explicit Booted(Unsigned64 ram = 256 << 20, Mword kmem_kib = 0);
  ~Booted();
  Kmem_alloc *operator->() { return _a; }
  Kip kip;

private:
  Kmem_alloc *_a;
};

}
