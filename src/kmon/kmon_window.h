#pragma once
// The debugger's window on physical memory: one 2-MiB block entry of the
// kernel page table at a fixed address, pointed at whichever block an
// access needs. Normal memory (a conventional RAM descriptor of the KIP)
// is mapped cached, everything else with device attributes; the entry is
// written only when the block changes.

#include "types/types.h"

struct Kip;

class Kmon_window final
{
public:
  enum : Address
  {
    Base = 0xea200000,
    Block_size = 0x200000,
    Block_mask = Block_size - 1,
  };

  // Whether phys lies in normal memory: a conventional descriptor of the
  // KIP that is not a virtual one.
  static bool is_normal(Kip const *kip, Address phys);
  // The block entry that maps the block of phys, never executable.
  static Unsigned64 block_entry(Address phys, bool normal);

  // entry: the kernel page-table entry of Base at the 2-MiB level.
  void attach(Unsigned64 *entry) { _entry = entry; }
  bool attached() const { return _entry; }

  // Points the window at the block of phys (deciding its attributes from
  // kip): *rewritten tells whether the entry changed. The window address
  // of phys.
  Address place(Kip const *kip, Address phys, bool *rewritten);

private:
  Unsigned64 *_entry = nullptr;
};
