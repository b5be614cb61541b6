#include "boot_plan.h"

#include "kern/kmem_default_size.h"

namespace {

uint64_t round_up(uint64_t v, uint64_t align) { return (v + align - 1) & ~(align - 1); }
uint64_t round_down(uint64_t v, uint64_t align) { return v & ~(align - 1); }

bool overlaps(uint64_t a, uint64_t a_end, uint64_t b, uint64_t b_end)
{
  return a < b_end && b < a_end;
}

// The least RAM (bytes from its start) that holds everything loaded, up to
// loaded_end, and where the kernel finds its default memory in whole 2-MiB
// blocks outside the range the KIP reserves for the images, [start, end),
// which it keeps in whole blocks.
uint64_t least_for_kernel(uint64_t loaded_end, uint64_t reserved_start, uint64_t reserved_end)
{
  uint64_t const block = Boot_plan::Super_size;
  uint64_t const kept = round_up(reserved_end, block) - round_down(reserved_start, block);
  uint64_t ram = round_up(loaded_end, block);
  while (ram < kept + round_up(kmem_default_size(Mword(ram)), block))
    ram += block;
  return ram;
}

Boot_info::Ram_bank const *bank_holding(Boot_info::Memory_map const &map, uint64_t addr)
{
  for (unsigned i = 0; i < map.num_banks && i < Boot_info::Max_banks; ++i)
    {
      Boot_info::Ram_bank const &b = map.banks[i];
      if (addr >= b.start && addr - b.start < b.size)
        return &b;
    }
  return nullptr;
}

}

namespace Boot_plan {

Plan make(Boot_image::Header const &h, Boot_info::Memory_map const &map, uint32_t here,
          uint32_t bytes)
{
  uint64_t const here_end = uint64_t(here) + bytes;
  uint32_t const segments = h.num_segments < Boot_image::Max_segments
                            ? h.num_segments : uint32_t(Boot_image::Max_segments);
  bool in_the_way = false;
  uint64_t images_end = h.image_end;
  for (uint32_t i = 0; i < segments; ++i)
    {
      Boot_image::Segment const &s = h.segments[i];
      uint64_t const end = uint64_t(s.paddr) + s.memsz;
      if (end > images_end)
        images_end = end;
      in_the_way |= overlaps(here, here_end, s.paddr, end);
    }
  // The boot modules and their boot information are loaded too.
  if (h.module_start < h.module_end)
    {
      in_the_way |= overlaps(here, here_end, h.module_start, h.module_end);
      if (h.module_end > images_end)
        images_end = h.module_end;
    }

  Boot_info::Ram_bank const *bank = bank_holding(map, h.image_start);
  if (!bank)
    return Plan{Status::No_ram, here, 0, 0, 0, images_end};

  uint64_t least = least_for_kernel(images_end - bank->start, h.image_start, h.image_end);
  uint32_t loader_at = here;
  if (in_the_way)
    {
      loader_at = uint32_t(round_up(images_end, Loader_align));
      uint64_t const loader_needs = loader_at + uint64_t(bytes) - bank->start;
      if (loader_needs > least)
        least = loader_needs;
    }
  Status const st = bank->size < least ? Status::Too_small : Status::Ok;
  return Plan{st, loader_at, bank->start, bank->size, least, images_end};
}

}
