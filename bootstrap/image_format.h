#pragma once
// The boot image as the build's image tool writes it: our small boot loader
// (entered by QEMU or U-Boot like a zImage), then the kernel's loadable
// segments. The tool fills this header; the loader reads it.

#include <stdint.h>

namespace Boot_image {

enum : uint32_t
{
  Zimage_magic_offset = 0x24,
  Zimage_magic = 0x016f2818,
  Zimage_end_offset = 0x2c,    // the image size, which the relocation copies
  Header_offset = 0x40,
  Magic = 0x49423751,          // "Q7BI"
  Version = 3,
  Max_segments = 8,
};

struct Segment
{
  uint32_t paddr;              // physical load address
  uint32_t filesz;             // bytes taken from the image
  uint32_t memsz;              // bytes at paddr; the rest is zeroed
  uint32_t offset;             // of the bytes in the image
};

struct Header
{
  uint32_t magic;
  uint32_t version;
  uint32_t kernel_entry;       // physical entry point
  uint32_t kip_phys;           // physical address of the kernel info page
  uint32_t image_start;        // physical range the kernel occupies
  uint32_t image_end;          // (exclusive)
  uint32_t num_segments;
  Segment segments[Max_segments];
  uint32_t module_start;       // the root task's pages, [start, end): a boot
  uint32_t module_end;         // module inside the range above (0, 0: none)
  uint32_t console_uart;       // physical base of the board's i.MX UART, for the loader's messages
};

}
