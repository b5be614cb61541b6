#pragma once
// Busy waits on the kernel clock.

#include "types/types.h"

void delay_us(Unsigned32 us);
void delay_ms(Unsigned32 ms);
