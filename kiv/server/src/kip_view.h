#pragma once
// What the root task reads of the kernel info page: its memory
// descriptors, its feature strings and the boot loader's pointer.

#include <cstdint>
#include <cstring>

#include "page_alloc.h"

namespace Kiv {

struct Mem_desc
{
  enum Type : unsigned { Conventional = 1, Bootloader = 14 };

  unsigned type;
  unsigned sub_type;
  bool is_virtual;
  Addr start;   // first byte
  Addr last;    // last byte
};

class Kip_view
{
public:
  enum : unsigned { Size = 4096, User_ptr = 0xe0 };

  explicit Kip_view(unsigned char const *kip) : _kip(kip) {}

  // Inline: the start-up walks the descriptors several times.
  unsigned mem_desc_count() const
  {
    std::uint32_t const info = word(Mem_info);
    unsigned const offset = info >> 16, count = info & 0xffff;
    if (offset >= Size)
      return 0;
    unsigned const room = (Size - offset) / Desc_bytes;
    return count < room ? count : room;
  }
  // Descriptor i, for i below mem_desc_count().
  Mem_desc mem_desc(unsigned i) const
  {
    unsigned const at = (word(Mem_info) >> 16) + i * Desc_bytes;
    std::uint32_t const w0 = word(at), w1 = word(at + 4);
    return Mem_desc{ w0 & 0xf, (w0 >> 4) & 0xf, (w0 & Virtual_bit) != 0, w0 & ~Addr(Low_bits),
                     w1 | Low_bits };
  }
  std::uint32_t user_ptr() const { return word(User_ptr); }
  unsigned char const *base() const { return _kip; }

private:
  enum : unsigned
  {
    Mem_info = 0x54,            // count in bits 0..15, byte offset in bits 16..31
    Desc_bytes = 8,
    Virtual_bit = 1u << 9,
    Low_bits = 0x3ff,
  };

  std::uint32_t word(unsigned offset) const
  {
    std::uint32_t w;
    std::memcpy(&w, _kip + offset, sizeof(w));
    return w;
  }

  unsigned char const *_kip;
};

}

// Whether name is one of the KIP's feature strings: the strings behind the
// banner up to an empty one.
bool q7_kip_feature(Kiv::Kip_view const &kip, char const *name);
