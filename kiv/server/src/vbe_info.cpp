/*
 * Follows two addresses in the boot record to the VBE blocks and decodes them once into the words
 * the server later copies out as they stand. Vbe_fb reads both blocks without checking the
 * pointers, so find must have returned true first. fb_window then takes the size derived from them
 * and picks an address.
 */
#include "vbe_info.h"

#include <cstring>

namespace Kiv {

namespace {

enum : unsigned
{
  Ctl_memory = 18,
  Mode_pitch = 16,
  Mode_width = 18,
  Mode_height = 20,
  Mode_bpp = 25,
  Mode_colours = 31,         // red size, position, green, blue
  Mode_base = 40,
  Mode_base_high = 44,
};

unsigned u16(unsigned char const *p, unsigned at) { return p[at] | unsigned(p[at + 1]) << 8; }

std::uint32_t u32(unsigned char const *p, unsigned at)
{
  std::uint32_t v;
  std::memcpy(&v, p + at, sizeof(v));
  return v;
}

// The first argument lands in the lowest byte: red size 8 at position 16 and green size 8 at
// position 8 give 0x08081008.
q7_umword_t bytes4(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
  return q7_umword_t(a) | q7_umword_t(b) << 8 | q7_umword_t(c) << 16 | q7_umword_t(d) << 24;
}

}

bool Vbe_blocks::find(Boot_memory const &mem, Addr record, Vbe_blocks *out)
{
  if (!mem.holds(record, Record_mode + 4))
    return false;
  Addr const controller = mem.word(record + Record_controller);
  Addr const mode = mem.word(record + Record_mode);
  // An address of 0 counts as a missing block.
  if (!controller || !mode)
    return false;
  out->controller = mem.bytes_at(controller, Controller_bytes);
  out->mode = mem.bytes_at(mode, Mode_bytes);
  return out->controller && out->mode;
}

Vbe_fb::Vbe_fb(Vbe_blocks const &b)
{
  unsigned char const *m = b.mode;
  phys = std::uint64_t(u32(m, Mode_base_high)) << 32 | u32(m, Mode_base);
  memory = std::uint64_t(u16(b.controller, Ctl_memory)) * Unit;
  unsigned const width = u16(m, Mode_width), height = u16(m, Mode_height);
  // Rounds up to whole bytes, so 15 bits take 2.
  unsigned const bytes_per_pixel = (m[Mode_bpp] + 7u) / 8;
  unsigned char const *c = m + Mode_colours;
  q7_umword_t const red_green = bytes4(c[0], c[1], c[2], c[3]);
  q7_umword_t const blue = bytes4(c[4], c[5], 0, 0);
  q7_umword_t const s[8] = { width, height, 1, 0, 0, red_green, blue, bytes_per_pixel };
  std::memcpy(screen, s, sizeof(screen));
  // offset() reads phys, which has to be set by now.
  q7_umword_t const v[12] = { 0, 0, 0, 0, width, height, offset(), u16(m, Mode_pitch), red_green,
                              blue, bytes_per_pixel, 0 };
  std::memcpy(view, v, sizeof(view));
}

Addr fb_window(Addr max_addr, std::uint64_t mapped_size, Addr user_space_end)
{
  // Rounds up to a 2-MiB boundary: 0x40100000 gives 0x40200000, while 0x40200000 stays.
  std::uint64_t const window = (std::uint64_t(max_addr) + Vbe_fb::Block - 1) / Vbe_fb::Block
                               * Vbe_fb::Block;
  // The room check adds instead of subtracting: a large video memory would
  // otherwise wrap the end below the window.
  if (window + mapped_size + Vbe_fb::Block >= user_space_end)
    return 0;
  return Addr(window);
}

}
