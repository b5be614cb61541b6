#pragma once
// The boot image as the build's image tool writes it: our small boot loader
// (entered by QEMU or U-Boot like a zImage), then the kernel's loadable
// segments and the boot modules. The tool fills this header; the loader
// reads it.

#include <stdint.h>

namespace Boot_image {

enum : uint32_t
{
  Zimage_magic_offset = 0x24,
  Zimage_magic = 0x016f2818,
  Zimage_end_offset = 0x2c,    // the image size, which the relocation copies
  Header_offset = 0x40,
  Magic = 0x49423751,          // "Q7BI"
  Version = 5,
  Max_segments = 8,
  Max_modules = 16,
  Vbe_controller_bytes = 512,  // the VBE standard's information blocks
  Vbe_mode_bytes = 256,
};

struct Segment
{
  uint32_t paddr;              // physical load address
  uint32_t filesz;             // bytes taken from the image
  uint32_t memsz;              // bytes at paddr; the rest is zeroed
  uint32_t offset;             // of the bytes in the image
};

// A boot module: a file the root task serves, or the root task's own
// pages, which the segments load (offset 0: nothing to copy).
struct Module
{
  uint32_t paddr;              // where it goes, on a 64-KiB boundary
  uint32_t size;
  uint32_t offset;             // of its bytes in the image; 0: loaded already
  uint32_t kind;               // the low bits of its record's first word
  uint32_t cmdline;            // image offset of its NUL-terminated command line; 0: none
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
  uint32_t module_start;       // the boot modules and their boot information,
  uint32_t module_end;         // [start, end), inside the range above (0, 0: none)
  uint32_t console_uart;       // physical base of the board's i.MX UART, for the loader's messages
  uint32_t boot_info;          // where the loader writes the boot information; 0: none
  uint32_t boot_cmdline;       // image offset of the boot command line; 0: none
  uint32_t num_modules;
  Module modules[Max_modules];
  uint32_t vbe_controller;     // image offsets of a linear framebuffer's VBE controller
  uint32_t vbe_mode;           // and mode information; 0: none
};

}
