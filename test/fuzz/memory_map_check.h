#pragma once
// What every memory map the boot loader reads must be, whatever it read:
// at most Max_banks banks, none empty, and at least one when the reader
// says it succeeded.

#include "boot_info.h"
#include "fuzz_check.h"

inline void check_memory_map(Boot_info::Memory_map const &map, bool ok)
{
  FUZZ_CHECK(map.num_banks <= Boot_info::Max_banks);
  FUZZ_CHECK(!ok || map.num_banks > 0);
  for (unsigned i = 0; i < map.num_banks; ++i)
    FUZZ_CHECK(map.banks[i].size != 0);
}
