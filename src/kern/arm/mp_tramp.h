#pragma once
// The data block of the multiprocessor trampoline (mp_tramp.S): what a
// further CPU loads to turn its MMU on, and the lock that keeps one CPU at
// a time on the trampoline's stack until its kernel thread runs.

#include "types/types.h"

struct Mp_tramp_data
{
  Mword reserved;
  Mword lock;           // bit 1 held
  Mword sctlr;          // PL1 system control
  Mword httbr;          // physical kernel page directory (HTTBR's low word)
  Mword dacr;           // domain access, not loaded
  Mword htcr;
  Mword hmair0;
  Mword zero;
  unsigned char stack[1024];
};

static_assert(sizeof(Mp_tramp_data) == 0x420);

extern "C" Mp_tramp_data mp_tramp_data;
// The trampoline's first instruction; further CPUs start at its physical address.
extern "C" char mp_tramp_entry[];

namespace Mp_tramp {

// Writes the values the trampoline loads and cleans them to the point of
// coherency, where a CPU with its MMU and caches off reads them.
void fill(Mword sctlr, Mword httbr);

// Gives the trampoline to the next CPU that waits for it.
void release_lock();

}
