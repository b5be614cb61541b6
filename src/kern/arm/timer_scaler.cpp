// Counter scaling and the tick interval: plain arithmetic, shared by the
// timer driver and the host tests.

#include "kern/arm/timer_scaler.h"

Timer_scaler Timer_scaler::for_units(Unsigned32 freq, Unsigned32 units_per_s)
{
  Unsigned32 shift = 0;
  while (shift <= 30 && freq <= (units_per_s >> shift))
    ++shift;
  Unsigned64 dividend = Unsigned64(units_per_s) << (32 - shift);
  return Timer_scaler{Unsigned32(dividend / freq), shift};
}

Unsigned64 Timer_scaler::scale(Unsigned64 c) const
{
  // c * mul = hi_part * 2^32 + lo_part, with 64-bit partial products.
  Unsigned64 lo_part = Unsigned64(Unsigned32(c)) * mul;
  Unsigned64 hi_part = Unsigned64(Unsigned32(c >> 32)) * mul;
  // Shifting right by 32 - shift: hi_part moves left by shift.
  return (hi_part << shift) + (lo_part >> (32 - shift));
}

void Tick_interval::set_freq(Unsigned32 freq)
{
  _interval = Unsigned32(Unsigned64(freq) * 1000 / 1000000);
}

void Tick_interval::enter_slow_tick()
{
  Unsigned32 expected = 0;
  if (__atomic_compare_exchange_n(&_slow, &expected, 1, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_RELAXED))
    __atomic_store_n(&_interval, _interval * 10, __ATOMIC_RELAXED);
}

void Tick_interval::leave_slow_tick()
{
  Unsigned32 expected = 1;
  if (__atomic_compare_exchange_n(&_slow, &expected, 0, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_RELAXED))
    __atomic_store_n(&_interval, _interval / 10, __ATOMIC_RELAXED);
}
