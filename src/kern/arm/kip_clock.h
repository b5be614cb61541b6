#pragma once
// The user clock routines as the image holds them, ready to be copied into
// the KIP; each block is 0x80 bytes: 64 bytes of code, then its multiplier
// at 0x70 and its shift at 0x78.

#include "types/types.h"

enum : Mword
{
  Kip_clock_code_bytes = 64,    // what is copied of each routine
  Kip_clock_mul_offset = 0x70,  // multiplier, relative to the routine
  Kip_clock_shift_offset = 0x78,// shift, relative to the routine
  Kip_clock_block_bytes = 0x80, // one routine with its literals
};

extern "C" char const kip_clock_us_code[];
extern "C" char const kip_clock_ns_code[];

// The signature user code calls KIP + 0x900 and KIP + 0x980 with.
typedef Unsigned64 (*Kip_clock_fn)();

struct Timer_scaler;

// Writes one routine to dst (a clock slot of the KIP): its 64 bytes of code,
// then the scaler into the literal words behind it. The caller makes the
// code visible to instruction fetch.
void kip_clock_install(char *dst, char const *code, Timer_scaler const &s);
