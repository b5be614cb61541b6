#pragma once
// What the test program's back-ends record of their calls, on the host and
// on the board alike: the counts and the tail of the log output that
// host_backends.h hands to the checks.

#include "host_backends.h"

extern Host_backend_calls backend_calls;
// Keeps the tail of the output for the test to read back.
void backend_keep(char const *text, unsigned long length);
