#pragma once
// Where the boot loader runs while it loads the system, and whether the RAM
// it was handed is enough for the system at all. The loader may have been
// put anywhere, also over the place the kernel is loaded to; then it moves
// to just above the highest segment, where nothing is loaded.

#include <stdint.h>

#include "boot_info.h"
#include "image_format.h"

namespace Boot_plan {

enum : uint32_t
{
  Super_size = 0x200000,       // the kernel takes free RAM in 2-MiB blocks
  Loader_align = 0x1000,
};

enum class Status
{
  Ok,
  No_ram,     // no RAM bank holds the kernel's first byte
  Too_small,  // the bank ends before what the system needs
};

struct Plan
{
  Status status;
  uint32_t loader_at;     // Ok: where the image runs while the loader loads
  uint64_t ram_start;     // the bank that holds the kernel
  uint64_t ram_size;
  uint64_t least_ram;     // bytes from ram_start the system needs
  uint64_t images_end;    // end of the highest segment
};

// The plan for the image of bytes bytes (loader, kernel and boot modules)
// running at here, whose header is h, on the RAM of map.
Plan make(Boot_image::Header const &h, Boot_info::Memory_map const &map, uint32_t here,
          uint32_t bytes);

}
