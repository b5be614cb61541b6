#pragma once
// The kernel's one source of memory at run time. At boot it carves kernel
// memory from the top of RAM, maps it into the heap window in 2-MiB blocks,
// marks it reserved in the KIP and runs a buddy allocator over it.

#include "kern/buddy_alloc.h"
#include "kern/kip.h"
#include "kern/kmem_default_size.h"
#include "kern/spin_lock.h"
#include "types/types.h"

class Mem_region_map;

// A function the allocator calls to get memory back when it runs out; pushed
// once onto the reaper list, never removed.
struct Kmem_reaper
{
  Kmem_reaper *next;
  Mword (*reap)(Mword flags);  // returns the bytes it released
};

class Kmem_alloc final
{
public:
  enum : Address
  {
    Heap_start = 0xf0400000,  // the heap window: virtual, grows upwards
    Heap_end = 0xf8000000,
  };

  enum : Mword
  {
    Super_shift = 21,
    Super_size = 1u << Super_shift,   // 2 MiB: granule of the heap mapping
    Min_kmem = 0x40000,               // below this much RAM nothing can be carved
    Num_fixups = 2,
    Reap_desperate = 1,               // reaper flag: release everything you can
  };

  // Carves, maps and feeds the kernel memory from the KIP's descriptors;
  // kmem_kib is the kernel options' size (0: the default for the RAM).
  Kmem_alloc(Kip *kip, Mword kmem_kib);

  // Boot, before stage 2: records the kernel image's 2-MiB-aligned region
  // (virtual 0xf0000000) as the first translation region.
  static void register_image_region();

  // Boot stage 2: constructs the singleton from the KIP and the kernel
  // options and publishes it.
  static void init();

  // The singleton; fails "_alloc" before init.
  static Kmem_alloc *allocator();

  // True once the singleton is published.
  static bool ready() { return _alloc; }

  // Publishes a for allocator() (init does this for the kernel's instance).
  static void publish(Kmem_alloc *a) { _alloc = a; }

  // A block of the smallest order that holds size bytes (size >= 8), or null
  // after one reap-and-retry and a warning. Not cleared.
  void *alloc(Mword size);

  // Gives back a block; size as given to alloc.
  void free(Mword size, void *block);

  // Boot time, before the buddy exists: size bytes of Kernel_tmp memory
  // aligned to 1 << order; returns the physical address or panics.
  Address alloc_tmp(Mword size, unsigned order);

  // Maps the physical 2-MiB-aligned [phys, phys + size) at the next heap
  // address, returned in virt; false when the window is full or the region
  // cannot be recorded.
  bool map_pmem(Address phys, Mword size, Address *virt);

  // The free RAM ranges of kip's descriptors, rounded to alignment; returns
  // the total conventional memory in bytes. Panics when ranges overflow.
  static Mword create_free_map(Kip *kip, Mem_region_map *map, Mword alignment);

  // Pushes a reaper; safe against concurrent pushes.
  static void add_reaper(Kmem_reaper *r);

  // Buddy lists and the use of kernel memory on the console.
  void debug_dump();

  // Bytes handed to the buddy at boot; bytes free now.
  Mword total() const { return _total; }
  Mword avail();


private:
  // A Kernel_tmp descriptor's exact current start while it is in use.
  struct Fixup
  {
    Mem_desc *md;
    Address start;
  };

  Mword reserve_size(Mword ram, Mword kmem_kib);
  void carve(Mem_region_map const &free, Mword size);
  void setup_buddy();
  void feed_buddy();
  Address tmp_start(Mem_desc const &md) const;
  Mword tmp_room(Mem_desc const &md) const;
  void set_tmp_start(Mem_desc *md, Address start);
  void *try_alloc(Mword size);
  static void reap_all();

  Kip *_kip;
  Spin_lock_byte _lock;
  Mword _total = 0;
  Fixup _fixups[Num_fixups] = {};
  Address _heap_next = Heap_start;
  Address _heap_lowest = Heap_end;  // lowest and end of the mapped heap
  Address _heap_top = 0;
  Buddy_alloc _buddy;

  static Kmem_alloc *_alloc;
  static Kmem_reaper *_reapers;
};

// Maps one 2-MiB heap block: the platform's kernel page table.
void kmem_map_heap_block(Address virt, Address phys);
