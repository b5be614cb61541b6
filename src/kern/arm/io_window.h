#pragma once
// The kernel's window for device registers: runs of 2-MiB blocks while the
// kernel allocator is not ready (boot), of 4-KiB pages afterwards. A remap
// of a range already mapped with the same attributes returns the old run.

#include "kern/arm/kernel_pdir.h"

class Io_window final
{
public:
  enum : Address { Start = 0xed000000, End = 0xef000000 };

  explicit Io_window(Kernel_pdir *pdir) : _pdir(pdir) {}

  // Virtual address of phys, or 0. small_granule: 4-KiB steps.
  Address remap(Address phys, Mword size, Mword attribs, bool small_granule);

private:
  Address find_existing(Address phys, Mword pages, Mword attribs, Kernel_pdir::Level l);
  Address find_free(Address from, Address to, Mword pages, Kernel_pdir::Level l);
  bool slot_matches(Address va, Address phys, Mword attribs, Kernel_pdir::Level l);
  bool slot_free(Address va, Kernel_pdir::Level l);
  Unsigned64 *slot(Address va, Kernel_pdir::Level l);
  static Address table_span(Kernel_pdir::Level l);

  // The table that holds the slots of a level's table span, kept between
  // the lookups of one remap: walking the directory for each slot of a
  // search costs thousands of walks.
  struct Table_cache
  {
    Address span_start;
    Kernel_pdir::Level level;
    Unsigned64 *table;  // nullptr: no table holds this span's slots
    bool valid;
  };

  Kernel_pdir *_pdir;
  Address _next_free = Start;
  Table_cache _cache = {};
};
