// Busy waits on the kernel clock.

#include "kern/delay.h"

#include "kern/kernel_clock.h"
#include "kern/arm/spin_hint.h"

void delay_us(Unsigned32 us)
{
  Unsigned64 start = kernel_clock_us();
  // With us 0 the first test already fails.
  while (kernel_clock_us() - start < us)
    spin_hint();
}

void delay_ms(Unsigned32 ms)
{
  Unsigned64 start = kernel_clock_us();
  // Widened before multiplying: 5000000 ms are 5000000000 us, more than 32 bits hold.
  while (kernel_clock_us() - start < Unsigned64(ms) * 1000)
    spin_hint();
}
