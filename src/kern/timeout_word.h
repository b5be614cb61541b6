#pragma once
// Decoding one half of the IPC timeout pair into what a waiting phase does.

#include "q7/timeout.h"
#include "types/types.h"

struct Timeout_half
{
  enum Kind
  {
    Infinite,  // wait until done or cancelled
    Zero,      // never block
    Finite,    // wait until expiry
  };

  Kind kind;
  Unsigned64 expiry;  // microseconds of the kernel clock, for Finite

  // Decodes half at time now; utcb is the caller's UTCB as words, where an
  // absolute half finds its 64-bit time. A time not after now is zero.
  static Timeout_half decode(Unsigned16 half, Unsigned64 now, Unsigned32 const *utcb);
};
