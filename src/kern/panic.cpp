#include "kern/panic.h"

#include <stdarg.h>
#include <stdio.h>

#include "kern/kernel_console.h"
#include "kern/kmon_hooks.h"
#include "kern/terminate.h"
#include "kern/arm/vectors.h"

namespace {

// A panic that strikes while the debugger writes a compressed report must
// still reach the plain serial console.
void end_gzip_exclusive()
{
  if (kernel_console_if_constructed())
    kernel_console_if_constructed()->end_exclusive(Console::Gzip);
}

}

extern "C" void panic(char const *fmt, ...)
{
  // Reading the console before it exists fails here, with the panic's caller.
  if (!kernel_console_if_constructed())
    kernel_assert_failed("_constructed", "./src/types/types", 127, __builtin_return_address(0));

  end_gzip_exclusive();
  va_list args;
  va_start(args, fmt);
  fputs("\033[1mPanic: ", stdout);
  vprintf(fmt, args);
  va_end(args);
  puts("\033[m");
  kernel_abort();
}

extern "C" void kernel_assert_failed(char const *expr, char const *file, unsigned line,
                                     void const *caller)
{
  end_gzip_exclusive();
  printf("\nAssertion failed at %s:%u:%p: %s\n", file, line, caller, expr);
  kernel_abort();
}

extern "C" void kernel_abort()
{
  if (kmon_trap_hook)
    kdebug_enter("abort");
  terminate(1);
}
