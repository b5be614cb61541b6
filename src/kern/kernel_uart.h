#pragma once
// The kernel's serial console: reads the boot loader's UART options, starts
// the driver and puts the escape-sequence filter around it.

#include "kern/pm.h"
#include "kern/uart_console.h"

class Irq_base;

class Kernel_uart final : public Uart_console, public Pm_object
{
public:
  // Sets up the kernel UART when phase is the right one for the options'
  // access type (I/O ports in phase 0, everything else in phase 1).
  // Returns whether the phase was the right one.
  static bool init(unsigned phase);

  // Reads the options and starts the driver; a refusal is printed and
  // marks the console failed. Returns the baud rate the driver refused, or
  // 0: the caller panics on it once the panic can reach the serial line.
  Unsigned32 setup(bool resume);

  void pm_on_suspend(unsigned cpu) override;
  void pm_on_resume(unsigned cpu) override;


  // The serial escape's receive interrupt: binds it to the UART's line,
  // and its handler, which feeds the key ring.
  static void attach_rx_irq();
  static void rx_irq_handler(Irq_base *irq, void *upstream);

  void enable_rx_irq();
  void disable_rx_irq();
  void ack_irq();

  enum : Unsigned32 { Default_baud = 115200 };
  // Stands for the base address when the options give none.
  enum : Unsigned64 { No_base = 3 };
  // Tries of the filter's short wait for the rest of an escape sequence.
  enum : Unsigned32 { Filter_wait_tries = 400 };
};

// Builds the register block for the options and starts the driver of
// console on it. Returns true, or false when the options are not accepted.
bool uart_create_driver(Uart_console *console, Address base, int irq, bool resume);

// The kernel UART; asserts that it has been built.
Kernel_uart *kernel_uart_object();
