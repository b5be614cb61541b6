// The boot loader's ATAG reader on any bytes: it stays inside them, and
// every bank it reports is an ATAG_MEM record that lies wholly inside the
// list.

#include <cstddef>
#include <cstdint>

#include "boot_info.h"
#include "fuzz_check.h"
#include "memory_map_check.h"

namespace {

enum : uint32_t { Atag_core = 0x54410001, Atag_mem = 0x54410002 };

uint32_t le32(uint8_t const *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Whether a whole ATAG_MEM record of this bank starts at a word of the input.
bool is_mem_record(uint8_t const *data, size_t size, Boot_info::Ram_bank const &b)
{
  for (size_t off = 0; off + 16 <= size; off += 4)
    if (le32(data + off + 4) == Atag_mem && le32(data + off) >= 4
        && le32(data + off + 8) == b.size && le32(data + off + 12) == b.start)
      return true;
  return false;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size >= 8 && Boot_info::identify(data) == Boot_info::Kind::Atags)
    FUZZ_CHECK(le32(data + 4) == Atag_core);

  Boot_info::Memory_map map;
  bool const ok = Boot_info::parse_atags(data, size, &map);
  check_memory_map(map, ok);
  for (unsigned i = 0; i < map.num_banks; ++i)
    FUZZ_CHECK(is_mem_record(data, size, map.banks[i]));
  return 0;
}
