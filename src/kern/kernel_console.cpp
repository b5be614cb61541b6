// The kernel console.

#include "kern/kernel_console.h"

#include "kern/arm/spin_hint.h"
#include "kern/console_backend.h"
#include "types/static_object.h"

namespace {
Static_object<Kernel_console> kernel_console_object;
}

int Kernel_console::getchar(bool blocking)
{
  for (;;)
    {
      // The base is polled without blocking so that the waiting happens in this loop, with a hint
      // after every empty round. The -1 for no character reaches only callers that do not block.
      int c = Mux_console::getchar(false);
      if (c != -1 || !blocking)
        return c;
      spin_hint();
    }
}

void Kernel_console::init()
{
  console_backend_set(kernel_console_object.construct());
}

Kernel_console *kernel_console()
{
  return kernel_console_object.get();
}

Kernel_console *kernel_console_if_constructed()
{
  return kernel_console_object.constructed() ? kernel_console_object.get() : nullptr;
}
