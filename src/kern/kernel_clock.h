#pragma once
// The kernel clock: the physical counter scaled to microseconds. Code that
// only needs "now" includes this instead of the timer driver.

#include "types/types.h"

Unsigned64 kernel_clock_us();
