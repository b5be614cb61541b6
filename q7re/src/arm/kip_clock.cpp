// Reading the clock: a call into the KIP's clock routine.

#include "q7/kip_clock.h"

q7_umword_t q7_kip_address = Q7_KIP_DEFAULT_ADDRESS;

extern "C" uint64_t q7_kip_clock_us(void)
{
  using Clock_routine = uint64_t (*)();
  return reinterpret_cast<Clock_routine>(q7_kip_address + Q7_KIP_CLOCK_OFFSET)();
}
