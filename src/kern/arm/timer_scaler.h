#pragma once
// Fixed-point conversion of counter ticks into time units: for a counter
// value c the scaled value is (c * mul) >> (32 - shift) of the 96-bit product.
// The kernel clock and the user clock code in the KIP use the same values.

#include "types/types.h"

struct Timer_scaler
{
  Unsigned32 mul;
  Unsigned32 shift;

  // The scaler for units_per_s at a counter of freq Hz: the smallest shift
  // that keeps freq above units_per_s >> shift, the largest multiplier that
  // still fits 32 bits.
  static Timer_scaler for_units(Unsigned32 freq, Unsigned32 units_per_s);

  // c scaled: bits 32 - shift to 95 - shift of c * mul.
  Unsigned64 scale(Unsigned64 c) const;
};

enum : Unsigned32
{
  Us_per_s = 1000000,
  Ns_per_s = 1000000000,
};

// The scheduling tick period, 1 ms, in counter ticks; with the slow tick
// (while the kernel debugger runs) ten times that.
class Tick_interval final
{
public:
  // Derives the interval from the counter frequency.
  void set_freq(Unsigned32 freq);
  Unsigned32 interval() const { return __atomic_load_n(&_interval, __ATOMIC_RELAXED); }
  // Slows the tick down to 10 ms unless already slowed.
  void enter_slow_tick();
  // Returns to the 1-ms tick unless already there.
  void leave_slow_tick();

private:
  Unsigned32 _interval = 0;
  Unsigned32 _slow = 0;
};
