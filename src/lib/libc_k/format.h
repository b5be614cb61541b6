#pragma once
// The formatting engine of the kernel's C library. It knows nothing about
// consoles or buffers: every piece of text goes to a sink the caller names.

#include <stdarg.h>
#include <stddef.h>

namespace Libc_k {

// Receives the next piece of output; returns false to stop the formatting.
using Sink = bool (*)(void *ctx, char const *text, size_t len);

// Formats fmt with args into sink (printf conversions d i u x X o c s p %,
// flags - 0 + space #, width, precision, lengths hh h l ll z t j).
// Returns the number of characters produced, or -1 when the sink stopped.
int vformat(Sink sink, void *ctx, char const *fmt, va_list args);

}
