#pragma once
// Start-up: the KIP's memory descriptors become the RAM map and the
// I/O-memory map.

#include "q7/types.h"

#include "mem_region.h"

namespace Varda0 {

class Mem_map;

enum : unsigned
{
  Kip_version_byte = 7,
  Kip_version = 0x87,
  Kip_mem_info = 0x54,   // descriptor count | byte offset << 16
};

// The types of a memory descriptor.
enum Mem_desc_type : unsigned
{
  Desc_conventional = 1,
  Desc_reserved = 2,
  Desc_dedicated = 3,
  Desc_shared = 4,
  Desc_13 = 13,
  Desc_bootloader = 14,
  Desc_arch = 15,
};

struct Import_result
{
  bool ok;
  Mem_region failed;   // the range whose reservation failed
};

// Fills the two maps from the descriptors of the KIP at kip. Stops at the
// first reservation that fails.
Import_result import_memory(unsigned char const *kip, Mem_map &ram, Mem_map &io);

// The version check (on a kernel that is not ours: a message and a stop in
// the kernel debugger, after which the start-up goes on), the import, and
// the root pager's end when a reservation fails.
void varda0_init_memory(unsigned char const *kip, Mem_map &ram, Mem_map &io);

// Both maps, as the start-up and the debug request print them.
void dump_maps(Mem_map const &ram, Mem_map const &io);

}
