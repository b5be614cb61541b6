// The tests that hold the interrupt-controller object never restart the
// machine: a restart stops the test program.

#include <stdlib.h>

#include "kern/platform.h"

void platform_reset() { abort(); }
