// The boot loader's device-tree reader on any bytes: it stays inside the
// tree its header describes, so bytes after it change nothing, and what it
// reports is a bounded list of non-empty banks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot_info.h"
#include "fuzz_check.h"
#include "memory_map_check.h"

namespace {

enum : size_t { Trailer = 64 };

uint32_t be32(uint8_t const *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool same(Boot_info::Memory_map const &a, Boot_info::Memory_map const &b)
{
  if (a.num_banks != b.num_banks)
    return false;
  for (unsigned i = 0; i < a.num_banks; ++i)
    if (a.banks[i].start != b.banks[i].start || a.banks[i].size != b.banks[i].size)
      return false;
  return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Boot_info::Memory_map map;
  bool const ok = Boot_info::parse_fdt(data, size, &map);
  check_memory_map(map, ok);

  // The same tree with more readable bytes behind it.
  if (size >= 8 && be32(data + 4) <= size)
    {
      std::vector<uint8_t> longer(data, data + size);
      longer.resize(size + Trailer, 0xa5);
      Boot_info::Memory_map again;
      FUZZ_CHECK(Boot_info::parse_fdt(longer.data(), longer.size(), &again) == ok);
      FUZZ_CHECK(same(map, again));
    }
  return 0;
}
