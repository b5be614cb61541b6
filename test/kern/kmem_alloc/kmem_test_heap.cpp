/*
 * Gives the allocator host memory at the heap's kernel addresses and records the heap blocks it
 * maps. Booted ties the steps together: map the window, forget the earlier boot, fill the KIP,
 * construct the allocator with its output captured, then publish it.
 */
#include "kmem_test_heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "kern/kmem.h"

void kmem_map_heap_block(Address virt, Address phys)
{
  Kmem_test::mapped_blocks().emplace_back(virt, phys);
}

namespace Kmem_test {

void map_heap_window()
{
  static bool mapped;
  if (mapped)
    return;
  // The address is mandatory, but an existing host mapping there must not be replaced; the call
  // then fails and the comparison below reports it.
  void *p = mmap(reinterpret_cast<void *>(Kmem_alloc::Heap_start),
                 Kmem_alloc::Heap_end - Kmem_alloc::Heap_start, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  ASSERT_EQ(p, reinterpret_cast<void *>(Kmem_alloc::Heap_start));
  mapped = true;
}

void fill_kip(Kip *kip, Unsigned64 ram)
{
  std::memset(kip, 0, sizeof(*kip));
  kip->add_mem_desc(Mem_desc(Ram_base, Address(Ram_base + ram - 1), Mem_desc::Conventional));
  kip->add_mem_desc(Mem_desc(Ram_base, Image_reserved_end, Mem_desc::Reserved));
}

std::vector<std::pair<Address, Address>> &mapped_blocks()
{
  static std::vector<std::pair<Address, Address>> blocks;
  return blocks;
}

void reset()
{
  Kmem::regions() = Kmem::Region_table();
  mapped_blocks().clear();
}

Booted::Booted(Unsigned64 ram, Mword kmem_kib)
{
  map_heap_window();
  reset();
  fill_kip(&kip, ram);
  testing::internal::CaptureStdout();
  _a = new Kmem_alloc(&kip, kmem_kib);
  testing::internal::GetCapturedStdout();
  Kmem_alloc::publish(_a);
}

Booted::~Booted()
{
  // Unpublished first, so the global pointer does not refer to a deleted allocator.
  Kmem_alloc::publish(nullptr);
  delete _a;
}

}
