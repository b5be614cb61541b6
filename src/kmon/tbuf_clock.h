#pragma once
// The trace buffer's default time stamp.

#include "types/types.h"

// The ARM physical count.
Unsigned64 tbuf_read_clock();
