// Where the boot loader runs while it loads, and the least RAM it asks for.
// A loader left over the kernel's place overwrites itself while loading; a
// board without enough RAM must be told so, not hang.

#include <gtest/gtest.h>

#include <vector>

#include "boot_plan.h"

namespace {

constexpr uint32_t Ram = 0x80000000;
constexpr uint32_t Mib = 0x100000;

struct Seg
{
  uint32_t paddr, memsz;
};

Boot_image::Header header(std::vector<Seg> const &segs)
{
  Boot_image::Header h = {};
  h.magic = Boot_image::Magic;
  h.version = Boot_image::Version;
  h.num_segments = uint32_t(segs.size());
  h.image_start = segs.front().paddr;
  for (size_t i = 0; i < segs.size(); ++i)
    {
      h.segments[i] = Boot_image::Segment{segs[i].paddr, segs[i].memsz / 2, segs[i].memsz, 0};
      h.image_end = std::max(h.image_end, segs[i].paddr + segs[i].memsz);
    }
  return h;
}

Boot_info::Memory_map ram(std::vector<std::pair<uint64_t, uint64_t>> const &banks)
{
  Boot_info::Memory_map m;
  for (auto [start, size] : banks)
    m.banks[m.num_banks++] = {start, size};
  return m;
}

// The kernel as linked (two segments in its first 2 MiB) and a root pager
// above it, as the image tool appends them.
std::vector<Seg> const kernel = {{Ram + 0x1000, 0x4000}, {Ram + 0x5000, 0x1b000}};
std::vector<Seg> const with_pager = {{Ram + 0x1000, 0x4000}, {Ram + 0x5000, 0x1b000},
                                     {Ram + 2 * Mib, 0x10000}, {Ram + 4 * Mib, 0x8010}};
std::vector<Seg> const high_module = {{Ram + 0x1000, 0x4000}, {Ram + 38 * Mib, 2 * Mib}};
std::vector<Seg> const kernel_high = {{Ram + 38 * Mib + 0x1000, 0x20000}};

TEST(Boot_plan, PlaceAndLeastRamTable)
{
  struct
  {
    char const *name;
    std::vector<Seg> segs;
    uint64_t ram_size;
    uint32_t here, bytes;
    Boot_plan::Status status;
    uint32_t loader_at;
    uint64_t least;
  } const cases[] = {
    // QEMU puts a raw image 64 KiB into RAM, over the kernel's place.
    {"QEMU, 512 MiB", kernel, 512 * Mib, Ram + 0x10000, 0x2a000, Boot_plan::Status::Ok,
     Ram + 0x20000, 4 * Mib},
    {"QEMU, 64 MiB", kernel, 64 * Mib, Ram + 0x10000, 0x2a000, Boot_plan::Status::Ok,
     Ram + 0x20000, 4 * Mib},
    {"just enough", kernel, 4 * Mib, Ram + 0x10000, 0x2a000, Boot_plan::Status::Ok,
     Ram + 0x20000, 4 * Mib},
    {"2 MiB", kernel, 2 * Mib, Ram + 0x10000, 0x2a000, Boot_plan::Status::Too_small,
     Ram + 0x20000, 4 * Mib},
    // Loaded clear of every segment (U-Boot's load address): it stays.
    {"out of the way", kernel, 64 * Mib, Ram + 32 * Mib, 0x2a000, Boot_plan::Status::Ok,
     Ram + 32 * Mib, 4 * Mib},
    // A module up to 4 MiB + 16 bytes: its 2-MiB block, then kernel memory.
    {"root pager above", with_pager, 8 * Mib, Ram + 0x10000, 0x60000, Boot_plan::Status::Ok,
     Ram + 4 * Mib + 0x9000, 8 * Mib},
    {"root pager, 6 MiB", with_pager, 6 * Mib, Ram + 0x10000, 0x60000,
     Boot_plan::Status::Too_small, Ram + 4 * Mib + 0x9000, 8 * Mib},
    // Kernel memory grows with the RAM: 8 percent, in whole 2-MiB blocks.
    // (A loader between the segments is in nobody's way.)
    {"images up to 40 MiB", high_module, 64 * Mib, Ram + 0x10000, 0x2a000,
     Boot_plan::Status::Ok, Ram + 0x10000, 44 * Mib},
    {"images up to 40 MiB, 42 MiB", high_module, 42 * Mib, Ram + 0x10000, 0x2a000,
     Boot_plan::Status::Too_small, Ram + 0x10000, 44 * Mib},
    // Loaded high, the kernel keeps only its own block; RAM below it is free.
    {"kernel 38 MiB up", kernel_high, 40 * Mib, Ram + 0x10000, 0x2a000, Boot_plan::Status::Ok,
     Ram + 0x10000, 40 * Mib},
    // A loader too big for the room above the images decides the least RAM.
    {"big image", kernel, 8 * Mib, Ram + 0x10000, 5 * Mib, Boot_plan::Status::Ok,
     Ram + 0x20000, 5 * Mib + 0x20000},
    {"big image, 5 MiB", kernel, 5 * Mib, Ram + 0x10000, 5 * Mib,
     Boot_plan::Status::Too_small, Ram + 0x20000, 5 * Mib + 0x20000},
    // A loader ending where the kernel starts is not in the way; one word more is.
    {"ends at the kernel", kernel, 64 * Mib, Ram, 0x1000, Boot_plan::Status::Ok, Ram, 4 * Mib},
    {"one word over", kernel, 64 * Mib, Ram + 4, 0x1000, Boot_plan::Status::Ok, Ram + 0x20000,
     4 * Mib},
  };
  for (auto const &c : cases)
    {
      Boot_plan::Plan const p = Boot_plan::make(header(c.segs), ram({{Ram, c.ram_size}}), c.here,
                                                c.bytes);
      EXPECT_EQ(p.status, c.status) << c.name;
      EXPECT_EQ(p.loader_at, c.loader_at) << c.name;
      EXPECT_EQ(p.least_ram, c.least) << c.name;
      EXPECT_EQ(p.ram_start, Ram) << c.name;
    }
}

TEST(Boot_plan, TheBankThatHoldsTheKernelCounts)
{
  auto const h = header(kernel);
  // RAM in two banks: the kernel's is the second one, whole 2 GiB up to 4 GiB.
  Boot_plan::Plan p = Boot_plan::make(h, ram({{0x40000000, 256 * Mib}, {Ram, 0x80000000}}),
                                      Ram + 0x10000, 0x2a000);
  EXPECT_EQ(p.status, Boot_plan::Status::Ok);
  EXPECT_EQ(p.ram_size, 0x80000000u);
  EXPECT_EQ(p.images_end, Ram + 0x20000u);

  p = Boot_plan::make(h, ram({{0x40000000, 256 * Mib}}), 0x40010000, 0x2a000);
  EXPECT_EQ(p.status, Boot_plan::Status::No_ram);
  p = Boot_plan::make(h, ram({}), Ram + 0x10000, 0x2a000);
  EXPECT_EQ(p.status, Boot_plan::Status::No_ram);
}

}
