/*
 * Builds the kernel heap and serves blocks from it. The constructor maps out the free RAM from the
 * KIP's descriptors, carves chunks from its top into the heap window, places the buddy's bitmap in
 * them through alloc_tmp and feeds the rest to the buddy; each step needs the one before. Until
 * they are fed, the chunks are marked Kernel_tmp, which is how the later steps find them. After
 * that, alloc and free use the buddy under the CPU lock and _lock, and a failed alloc runs the
 * registered reapers before a second try.
 */
#include "kern/kmem_alloc.h"

#include <stdio.h>
#include <string.h>

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/kmem.h"
#include "kern/koptions.h"
#include "kern/mem_region_map.h"
#include "kern/panic.h"
#include "types/static_object.h"

Kmem_alloc *Kmem_alloc::_alloc;
Kmem_reaper *Kmem_alloc::_reapers;

namespace {

Static_object<Kmem_alloc> kmem_alloc_instance;

enum : Mword
{
  Kib = 1024,
  Mib_shift = 20,
  Mib = 1u << Mib_shift,
};

Unsigned64 round_up(Unsigned64 v, Mword align) { return (v + align - 1) & ~Unsigned64(align - 1); }
Unsigned64 round_down(Unsigned64 v, Mword align) { return v & ~Unsigned64(align - 1); }

bool is_kernel_tmp(Mem_desc const &md) { return md.type() == Mem_desc::Kernel_tmp; }

}

void Kmem_alloc::init()
{
  Mword const kmem_kib = Koptions::o()->kmemsize;
  publish(kmem_alloc_instance.construct(Kip::k(), kmem_kib));
}

Kmem_alloc *Kmem_alloc::allocator()
{
  assert(_alloc);
  return _alloc;
}

Kmem_alloc::Kmem_alloc(Kip *kip, Mword kmem_kib) : _kip(kip)
{
  Mem_region_map free_ram;
  Mword const ram = create_free_map(kip, &free_ram, Super_size);
  carve(free_ram, reserve_size(ram, kmem_kib));
  setup_buddy();
  feed_buddy();
}

// Returns the size of the conventional RAM before alignment, while the map receives just whole
// aligned blocks. With 2-MiB alignment, RAM from 0x80100000 to 0x9fffffff enters the map from
// 0x80200000, but counts in full as 0x1ff00000 bytes.
Mword Kmem_alloc::create_free_map(Kip *kip, Mem_region_map *map, Mword alignment)
{
  Mword total = 0;
  for (Mem_desc &md : kip->mem_descs)
    {
      if (md.type() == Mem_desc::Undefined || md.start() >= md.end())
        {
          // An empty or inverted descriptor becomes a free slot, which carve can fill later
          // through add_mem_desc.
          md.type(Mem_desc::Undefined);
          continue;
        }
      // Virtual descriptors describe address space, not RAM. Kip::init adds one for the whole 4
      // GiB, which would otherwise be counted as memory.
      if (md.is_virtual())
        continue;

      Unsigned64 const start = md.start();
      Unsigned64 const end_excl = Unsigned64(md.end()) + 1;
      bool ok = true;
      switch (md.type())
        {
        case Mem_desc::Conventional:
          {
            Unsigned64 const s = round_up(start, alignment);
            Unsigned64 const e = round_down(end_excl, alignment);
            if (s < e)
              ok = map->add(Address(s), Address(e - 1));
            total += Mword(end_excl - start);
            break;
          }
        case Mem_desc::Reserved:
        case Mem_desc::Dedicated:
        case Mem_desc::Shared:
        case Mem_desc::Bootloader:
        case Mem_desc::Arch:
          // Rounded outwards, whereas conventional memory is rounded inwards: a block that is even
          // partly taken leaves the map whole.
          ok = map->remove(Address(round_down(start, alignment)),
                           Address(round_up(end_excl, alignment) - 1));
          break;
        default:
          break;
        }
      if (!ok)
        panic("Kmem_alloc::create_free_map(): memory map too small");
    }
  return total;
}

// The bytes of kernel memory to carve, in whole 2-MiB blocks.
Mword Kmem_alloc::reserve_size(Mword ram, Mword kmem_kib)
{
  if (ram < Min_kmem)
    panic("Kmem_alloc: No kernel memory available (%ld)\n", long(ram));

  // The option is in KiB; sizes that do not fit the address space are
  // clamped so that carving reports them as missing memory.
  Unsigned64 want = kmem_kib ? Unsigned64(kmem_kib) * Kib : kmem_default_size(ram);
  // An option of 5000 KiB is 5120000 bytes and becomes 6 MiB, three blocks of 2 MiB.
  want = round_up(want, Super_size);
  Mword const size = want > Mword(~0u) - Super_size + 1 ? Mword(~0u) - Super_size + 1 : Mword(want);
  printf("Reserved %lu MiB as kernel memory.\n", (unsigned long)(size >> Mib_shift));
  return size;
}

// Takes size bytes from the top of the free ranges, records each chunk as
// Kernel_tmp in the KIP and maps it into the heap window.
void Kmem_alloc::carve(Mem_region_map const &free, Mword size)
{
  Mword missing = size;
  for (unsigned i = free.count(); i-- > 0 && missing;)
    {
      Mem_region_map::Range const &r = free[i];
      Mword const room = r.end - r.start + 1;
      Mword const take = room < missing ? room : missing;
      // The chunk is the upper end of the range. With 8 MiB missing and a range ending at
      // 0x9fffffff, it starts at 0x9f800000; a smaller range is taken whole and the loop goes on
      // to the next lower one.
      Address const start = r.end - take + 1;

      _kip->add_mem_desc(Mem_desc(start, r.end, Mem_desc::Kernel_tmp));
      Address virt;
      if (!map_pmem(start, take, &virt))
        panic("Kmem_alloc: cannot map heap memory [%08lx; %08lx]", (unsigned long)start,
              (unsigned long)r.end);
      if (virt < _heap_lowest)
        _heap_lowest = virt;
      if (virt + take > _heap_top)
        _heap_top = virt + take;
      missing -= take;
    }
  if (missing)
    panic("Kmem_alloc: cannot allocate sufficient kernel memory (missing %ld)", long(missing));
}

bool Kmem_alloc::map_pmem(Address phys, Mword size, Address *virt)
{
  assert_text((phys & (Super_size - 1)) == 0, "Super_pg::aligned(phys)");
  assert_text((size & (Super_size - 1)) == 0, "Super_pg::aligned(size)");

  // Compared with the room left, because _heap_next + size could wrap.
  if (size > Heap_end - _heap_next)
    return false;

  *virt = _heap_next;
  // Recorded before mapping: if the table is full or the ranges overlap, the chunk is refused with
  // no block mapped and _heap_next unchanged.
  if (!Kmem::add_region(phys, _heap_next, size))
    return false;

  for (Mword step = 0; step < size; step += Super_size)
    kmem_map_heap_block(_heap_next + step, phys + step);
  _heap_next += size;
  return true;
}

// Places the bitmap in the heap and sets the buddy's base.
void Kmem_alloc::setup_buddy()
{
  // Chunks lie side by side in the window, so one bitmap spans them all. Rounding down to Max_size
  // keeps the buddy's base aligned to its largest block.
  Address const span_start = Address(round_down(_heap_lowest, Buddy_alloc::Max_size));
  Mword const granules = (_heap_top - span_start) / Buddy_alloc::Min_size;
  // One bit for each granule and one more, rounded up to whole words: at 32 bits a word, 64
  // granules need 3 words.
  Mword const words = (granules + 1 + Buddy_alloc::Bits_per_word - 1) / Buddy_alloc::Bits_per_word;
  Mword const bytes = words * sizeof(Mword);

  Address const map_virt = Kmem::phys_to_virt(alloc_tmp(bytes, 0));
  Mword *const map = reinterpret_cast<Mword *>(map_virt);
  memset(map, 0, bytes);

  Address base = span_start;
  // With the bitmap at the bottom of the heap, nothing below its end goes to the buddy, so the
  // base can move up to the Max_size block that holds this end.
  if (map_virt == _heap_lowest)
    base = Address(round_down(map_virt + bytes, Buddy_alloc::Max_size));
  _buddy.init(base, map, (_heap_top - base) / Buddy_alloc::Min_size);
}

// Hands the rest of every Kernel_tmp descriptor to the buddy and marks the
// descriptor reserved for user level.
void Kmem_alloc::feed_buddy()
{
  for (Mem_desc &md : _kip->mem_descs)
    {
      if (!is_kernel_tmp(md))
        continue;

      // Lengths, not end addresses: RAM may end at the top of the address space.
      Unsigned64 const start = round_up(tmp_start(md), Buddy_alloc::Min_size);
      Unsigned64 const end_excl = Unsigned64(md.end()) + 1;
      if (start < end_excl)
        {
          Mword const length = Mword(end_excl - start);
          _buddy.free_range(Kmem::phys_to_virt(Address(start)), length);
          _total += length;
        }
      // With no Kernel_tmp descriptor left after this loop, alloc_tmp has nothing more to hand out
      // and would panic.
      md.type(Mem_desc::Reserved);
    }
}

Address Kmem_alloc::tmp_start(Mem_desc const &md) const
{
  assert(md.type() == Mem_desc::Kernel_tmp);
  for (Fixup const &f : _fixups)
    if (f.md == &md)
      return f.start;
  return md.start();
}

Mword Kmem_alloc::tmp_room(Mem_desc const &md) const
{
  assert(md.type() == Mem_desc::Kernel_tmp);
  // The sum may wrap to 0 when the chunk ends at 0xffffffff, and the subtraction wraps back: a
  // start of 0xff800000 still gives 0x800000.
  return md.end() + 1 - tmp_start(md);
}

// Records the new current start of md in its fixup slot (or a free one).
void Kmem_alloc::set_tmp_start(Mem_desc *md, Address start)
{
  // An existing entry for md wins over a free slot, so a descriptor never has two starts. The
  // entries are needed because a descriptor's own start drops the low 10 bits.
  Fixup *slot = nullptr;
  for (Fixup &f : _fixups)
    if (f.md == md)
      slot = &f;
  for (Fixup &f : _fixups)
    if (!slot && !f.md)
      slot = &f;
  if (!slot)
    panic("Insufficient number of kernel memory fixup slots");
  *slot = Fixup{md, start};
}

Address Kmem_alloc::alloc_tmp(Mword size, unsigned order)
{
  for (Mem_desc &md : _kip->mem_descs)
    {
      if (!is_kernel_tmp(md))
        continue;

      Mword const room = tmp_room(md);
      if (room < size)
        continue;

      Address const start = tmp_start(md);
      Address const result = Address(round_up(start, 1u << order));
      // The bytes skipped for alignment are lost to later calls. From 0x9f800100, order 12 gives
      // 0x9f801000 and a gap of 0xf00.
      Mword const gap = result - start;
      // The gap is tested first so that room - gap cannot wrap.
      if (gap >= room || size > room - gap)
        continue;

      if (gap + size == room)
        md.type(Mem_desc::Reserved);  // used up
      else
        set_tmp_start(&md, result + size);
      return result;
    }
  panic("Unable to allocate %zu bytes of physical memory", size_t(size));
}

void Kmem_alloc::add_reaper(Kmem_reaper *r)
{
  r->next = __atomic_load_n(&_reapers, __ATOMIC_RELAXED);
  // A failed exchange stores the current head in r->next, so the empty loop body just tries again.
  // The list links the caller's object itself, which must stay alive while it is listed.
  while (!__atomic_compare_exchange_n(&_reapers, &r->next, r, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED))
    ;
}

void Kmem_alloc::reap_all()
{
  for (Kmem_reaper *r = __atomic_load_n(&_reapers, __ATOMIC_ACQUIRE); r; r = r->next)
    r->reap(Reap_desperate);
}

void *Kmem_alloc::try_alloc(Mword size)
{
  // Taken before _lock and released after it, so that an interrupt on this CPU cannot come in
  // while _lock is held and spin on it.
  Cpu_lock_guard irqs_off;
  Spin_lock_guard guard(_lock);
  return _buddy.alloc(size);
}

void *Kmem_alloc::alloc(Mword sz)
{
  assert(sz >= 8);
  if (void *b = try_alloc(sz))
    return b;

  // Out of memory: let the caches give back what they hold and try once more.
  reap_all();
  if (void *b = try_alloc(sz))
    return b;

  printf(KERNEL_WARNING_PREFIX "Out of memory requesting 0x%lx bytes!\n", (unsigned long)sz);
  return nullptr;
}

void Kmem_alloc::free(Mword sz, void *block)
{
  assert(sz >= 8);
  Cpu_lock_guard irqs_off;
  Spin_lock_guard guard(_lock);
  _buddy.free(block, sz);
}

Mword Kmem_alloc::avail()
{
  Cpu_lock_guard irqs_off;
  Spin_lock_guard guard(_lock);
  return _buddy.avail();
}

void Kmem_alloc::debug_dump()
{
  Mword free;
  {
    Cpu_lock_guard irqs_off;
    Spin_lock_guard guard(_lock);
    _buddy.dump();
    free = _buddy.avail();
  }

  // Computed and printed after the locks are dropped, from the one value read under them. The
  // percentage uses 64 bits because used * 100 passes 32 bits at about 41 MiB.
  Mword const used = _total - free;
  printf("Used %llu%%, %luKiB out of %luKiB of Kmem\n",
         _total ? Unsigned64(used) * 100 / _total : 0ull,
         (unsigned long)((used + 1023) >> 10), (unsigned long)((_total + 1023) >> 10));
}
