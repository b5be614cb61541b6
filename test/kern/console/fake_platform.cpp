/*
 * Replaces the kernel clock and busy wait with counters: a delay is recorded but neither sleeps
 * nor advances now_us.
 */
#include "fake_platform.h"

#include "kern/delay.h"
#include "kern/kernel_clock.h"

namespace Fake_platform {
Unsigned64 now_us;
unsigned delays;
Unsigned64 delayed_us;

void reset()
{
  now_us = 0;
  delays = 0;
  delayed_us = 0;
}
}

Unsigned64 kernel_clock_us()
{
  return Fake_platform::now_us;
}

void delay_us(Unsigned32 us)
{
  ++Fake_platform::delays;
  Fake_platform::delayed_us += us;
}
