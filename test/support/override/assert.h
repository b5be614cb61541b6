// Test builds route every assert, the kernel's and the library's, through the
// kernel's assertion handler, which the test support turns into an exception.
#include "kern/assert.h"
