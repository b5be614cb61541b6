// Installing a user clock routine into the KIP.

#include "kern/arm/kip_clock.h"

#include "kern/arm/timer_scaler.h"

void kip_clock_install(char *dst, char const *code, Timer_scaler const &s)
{
  for (Mword i = 0; i < Kip_clock_code_bytes; ++i)
    dst[i] = code[i];
  *reinterpret_cast<Unsigned32 *>(dst + Kip_clock_mul_offset) = s.mul;
  *reinterpret_cast<Unsigned32 *>(dst + Kip_clock_shift_offset) = s.shift;
}
