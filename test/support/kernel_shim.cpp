/*
 * Stands in for the kernel's stop functions: panic formats its message, cut to 511 characters, and
 * all three leave by an exception, so control does not come back to the caller.
 */
#include "kernel_shim.h"

#include <cstdarg>
#include <cstdio>

#include "kern/panic.h"

extern "C" void panic(char const *fmt, ...)
{
  char buf[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  throw Kernel_panic(buf);
}

extern "C" void kernel_assert_failed(char const *expr, char const *file, unsigned line,
                                     void const *)
{
  throw Kernel_assertion(expr, file, line);
}

extern "C" void kernel_abort()
{
  throw Kernel_panic("abort");
}
