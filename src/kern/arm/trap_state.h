#pragma once
// The register frame of every kernel entry, 20 words. The entry code builds
// it; the exception message to user level begins with the same words.

#include "types/types.h"

struct Trap_state
{
  Mword pfa;          // fault address; all ones where the entry has none
  Mword error_code;   // HSR; bits 26..31 are the exception class
  Mword r[13];        // r0 .. r12
  Mword usp;          // sp of USR/SYS mode
  Mword ulr;          // lr of USR/SYS mode
  Mword km_lr;        // not written on user entries; the debugger stubs' caller
  Mword pc;           // ELR_hyp at entry
  Mword psr;          // SPSR_hyp at entry
};

static_assert(sizeof(Trap_state) == 20 * 4);
static_assert(__builtin_offsetof(Trap_state, r) == 0x08);
static_assert(__builtin_offsetof(Trap_state, usp) == 0x3c);
static_assert(__builtin_offsetof(Trap_state, km_lr) == 0x44);
static_assert(__builtin_offsetof(Trap_state, pc) == 0x48);
static_assert(__builtin_offsetof(Trap_state, psr) == 0x4c);
