#pragma once
// A KIP for the tests, with memory descriptors, and boot memory at a
// physical address of its own that maps to a buffer of the test.

#include <cstdint>
#include <cstring>
#include <vector>

#include "boot_info.h"

struct Test_desc
{
  std::uint32_t start, last;
  unsigned type, sub_type = 0;
  bool virt = false;
};

class Boot_kip
{
public:
  static constexpr std::uint32_t Phys = 0x80600000, Bytes = 0x2000, Descs_at = 0x210;

  Boot_kip() { set_descs({ { Phys, Phys + Bytes - 1, 14, 7 } }); }

  void set_descs(std::vector<Test_desc> const &descs)
  {
    std::memset(kip, 0, sizeof(kip));
    std::uint32_t const info = std::uint32_t(descs.size()) | (Descs_at << 16);
    std::memcpy(kip + 0x54, &info, 4);
    for (unsigned i = 0; i < descs.size(); ++i)
      {
        Test_desc const &d = descs[i];
        std::uint32_t const w[2] = { (d.start & ~0x3ffu) | d.type | d.sub_type << 4
                                       | (d.virt ? 1u << 9 : 0u),
                                     d.last & ~0x3ffu };
        std::memcpy(kip + Descs_at + 8 * i, w, sizeof(w));
      }
  }

  // Writes a 64-bit field (its low word) at physical address a.
  void put(std::uint32_t a, std::uint32_t v) { std::memcpy(mem + (a - Phys), &v, 4); }
  void put_string(std::uint32_t a, char const *s)
  {
    std::memcpy(mem + (a - Phys), s, std::strlen(s) + 1);
  }

  Kiv::Kip_view view() const { return Kiv::Kip_view(kip); }
  Kiv::Boot_memory memory() const
  {
    // The shift wraps as addresses do.
    return Kiv::Boot_memory(view(), std::ptrdiff_t(reinterpret_cast<std::uintptr_t>(mem) - Phys));
  }

  alignas(8) unsigned char kip[4096] = {};
  alignas(8) unsigned char mem[Bytes] = {};
};
