// The UART console.

#include "kern/uart_console.h"

#include "kern/uart.h"

// Passes console reads and writes straight to one global driver, so startup must come before them.
Uart *uart_driver;

bool Uart_console::startup(Register_block const *regs, int irq, Unsigned32, bool resume)
{
  _irq = irq;
  // A resume restarts the driver object already there, so an earlier startup must have built it.
  if (!resume)
    uart_driver = uart_platform_construct();
  if (!uart_driver->startup(regs))
    return false;
  _state |= Enabled;
  return true;
}

int Uart_console::write(char const *text, size_t len)
{
  return uart_driver->write(text, len, true);
}

int Uart_console::getchar(bool blocking)
{
  return uart_driver->get_char(blocking);
}

int Uart_console::char_avail()
{
  return uart_driver->char_avail();
}
