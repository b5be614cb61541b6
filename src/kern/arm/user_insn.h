#pragma once
// The instruction a user thread trapped on, read through the kernel's
// one-to-one map of RAM at the place the thread's space maps its pc to.

#include "types/types.h"

class Mem_space;

enum class User_insn
{
  Read,        // *insn holds it
  Unmapped,    // the page went away: run it again and let that fault
  Unreadable,  // not in RAM the kernel maps (device memory): no instruction to look at
};

// The instruction at pc in space: an ARM word, or in Thumb state the first
// halfword in the upper half and, for a 32-bit instruction, the second in
// the lower half. space is the space of the thread that trapped, which runs
// on this CPU; probe is its user-access probe flag.
User_insn read_user_insn(Mem_space const *space, Unsigned8 *probe, Address pc, bool thumb,
                         Mword *insn);
