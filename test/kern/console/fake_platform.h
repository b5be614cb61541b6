#pragma once
// The kernel clock and busy wait as the console tests see them.

#include "types/types.h"

namespace Fake_platform {
extern Unsigned64 now_us;        // what kernel_clock_us() returns
extern unsigned delays;          // number of delay_us calls
extern Unsigned64 delayed_us;    // their sum
void reset();
}
