#pragma once
// The memory map the previous boot stage hands over in r2: QEMU passes ATAGS
// to a raw image, U-Boot a flattened device tree.

#include <stddef.h>
#include <stdint.h>

namespace Boot_info {

enum : unsigned { Max_banks = 8 };

struct Ram_bank
{
  uint64_t start;
  uint64_t size;
};

struct Memory_map
{
  unsigned num_banks = 0;
  Ram_bank banks[Max_banks];
};

enum class Kind { None, Atags, Fdt };

// What the block at p is, judged from its first words.
Kind identify(void const *p);

// Reads the RAM banks of an ATAG list; false when it holds none.
bool parse_atags(void const *p, size_t max_bytes, Memory_map *out);

// Reads the reg property of the /memory nodes of a device tree; false when
// the tree is malformed or has none.
bool parse_fdt(void const *p, size_t max_bytes, Memory_map *out);

}
