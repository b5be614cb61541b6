// The root task's reader of the boot information on any bytes as boot
// memory, the record anywhere in or near it: it reads only boot memory,
// and a command line it finds lies there, ended by a NUL.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot_info.h"
#include "fuzz_check.h"

namespace {

enum : uint32_t { Phys = 0x80600000, Granule = 0x400, Descs_at = 0x210 };

void put32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 4)
    return 0;
  uint32_t record_off;
  std::memcpy(&record_off, data, 4);
  // Boot memory in whole descriptor granules, as much as the input fills.
  size_t const bytes = ((size - 4 + Granule - 1) / Granule) * Granule;
  if (!bytes)
    return 0;
  std::vector<unsigned char> mem(bytes, 0);
  std::memcpy(mem.data(), data + 4, size - 4);

  static unsigned char kip[4096];
  put32(kip + 0x54, 1 | Descs_at << 16);
  put32(kip + Descs_at, Phys | 14 | 7 << 4);
  put32(kip + Descs_at + 4, (Phys + uint32_t(bytes) - 1) & ~(Granule - 1));

  Kiv::Kip_view const view(kip);
  // The shift wraps as addresses do.
  Kiv::Boot_memory const m(view, std::ptrdiff_t(reinterpret_cast<uintptr_t>(mem.data()) - Phys));
  uint32_t const record = Phys - 64 + record_off % uint32_t(bytes + 128);
  Kiv::Boot_info::Cmdline_found const c = Kiv::Boot_info::root_cmdline(m, record);
  if (c.found)
    {
      auto const *p = reinterpret_cast<unsigned char const *>(c.text.p);
      FUZZ_CHECK(p >= mem.data() && p + c.text.len < mem.data() + mem.size());
      FUZZ_CHECK(p[c.text.len] == 0);
    }
  return 0;
}
