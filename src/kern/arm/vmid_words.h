#pragma once
// The words of an address space that the VMID allocator reads and keeps,
// in one block: the switch loads them off one base.

#include "types/types.h"

struct Vmid_words
{
  enum : Unsigned64 { No_vmid = ~Unsigned64(0) };

  // The VTTBR value of the table and the VMID's number: first, where the
  // switch's load with a zero offset register finds it. Valid while vmid
  // is of the current generation.
  Unsigned64 vttbr;
  Unsigned64 vmid = No_vmid;
  Unsigned64 table_phys = 0;  // of the stage-2 table
};
