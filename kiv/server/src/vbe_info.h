#pragma once
// The linear framebuffer the boot loader set up, as the VBE controller and
// mode information blocks describe it, and the words the framebuffer
// server answers about it: the screen and the one view.

#include <cstdint>

#include "boot_info.h"
#include "q7/types.h"

namespace Kiv {

struct Vbe_blocks
{
  enum : unsigned
  {
    Record_controller = 32,    // in the boot information: the blocks' addresses
    Record_mode = 40,
    Controller_bytes = 20,     // what is read of each
    Mode_bytes = 48,
  };

  unsigned char const *controller;
  unsigned char const *mode;

  // Both blocks from the boot information, where boot memory holds them;
  // false when either is missing.
  static bool find(Boot_memory const &mem, Addr record, Vbe_blocks *out);
};

struct Vbe_fb
{
  enum : std::uint64_t { Unit = 0x10000, Block = 0x200000 };

  std::uint64_t phys = 0;        // base of the video memory, both halves
  std::uint64_t memory = 0;      // total video memory in bytes
  q7_umword_t screen[8] = {};    // the answer of operation 0
  q7_umword_t view[12] = {};     // the answer of operation 6

  explicit Vbe_fb(Vbe_blocks const &b);

  // Where the base lies in its 2-MiB block, and the blocks that cover the
  // video memory from there; 64-bit, since 0xffff units and an offset
  // pass 4 GiB.
  Addr offset() const { return Addr(phys % Block); }
  std::uint64_t mapped_size() const { return (offset() + memory + Block - 1) / Block * Block; }
};

// The window the video memory is mapped at: above the page array's range,
// or 0 when that leaves no room below the user address space's end.
Addr fb_window(Addr max_addr, std::uint64_t mapped_size, Addr user_space_end);

}
