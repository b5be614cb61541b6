#include "kip_view.h"

#include <cstring>

namespace Kiv {

namespace {

enum : unsigned
{
  Version_strings_byte = 8,     // in units of 16 bytes
  Mem_info = 0x54,              // count in bits 0..15, byte offset in bits 16..31
  Desc_bytes = 8,
  Virtual_bit = 1u << 9,
  Low_bits = 0x3ff,
};

}

std::uint32_t Kip_view::word(unsigned offset) const
{
  std::uint32_t w;
  std::memcpy(&w, _kip + offset, sizeof(w));
  return w;
}

unsigned Kip_view::mem_desc_count() const
{
  std::uint32_t const info = word(Mem_info);
  unsigned const offset = info >> 16, count = info & 0xffff;
  if (offset >= Size)
    return 0;
  unsigned const room = (Size - offset) / Desc_bytes;
  return count < room ? count : room;
}

Mem_desc Kip_view::mem_desc(unsigned i) const
{
  unsigned const at = (word(Mem_info) >> 16) + i * Desc_bytes;
  std::uint32_t const w0 = word(at), w1 = word(at + 4);
  return Mem_desc{ w0 & 0xf, (w0 >> 4) & 0xf, (w0 & Virtual_bit) != 0, w0 & ~Addr(Low_bits),
                   w1 | Low_bits };
}

}

bool q7_kip_feature(Kiv::Kip_view const &kip, char const *name)
{
  unsigned char const *const base = kip.base();
  char const *p = reinterpret_cast<char const *>(base) + 16 * unsigned(base[Kiv::Version_strings_byte]);
  char const *const end = reinterpret_cast<char const *>(base) + Kiv::Kip_view::Size;
  // The banner first, then the features up to an empty string.
  bool banner = true;
  while (p < end)
    {
      std::size_t const n = strnlen(p, std::size_t(end - p));
      if (n == std::size_t(end - p) || (!banner && n == 0))
        return false;
      if (!banner && std::strcmp(p, name) == 0)
        return true;
      banner = false;
      p += n + 1;
    }
  return false;
}
