#pragma once
// A console face on the kernel's UART driver.

#include "kern/console.h"

class Register_block;

class Uart_console : public Console
{
public:
  Uart_console() : Console(0) {}

  // Stores the interrupt number, builds the driver unless resuming, and
  // starts it on regs; enables the console and returns true on success.
  // base_baud is the boot loader's clock word, which this driver ignores.
  bool startup(Register_block const *regs, int irq, Unsigned32 base_baud, bool resume);

  int write(char const *text, size_t len) override;
  int getchar(bool blocking = true) override;
  int char_avail() override;
  Mword get_attributes() const override { return Out | In | Uart; }

  // The UART's interrupt number, -1 for none.
  int irq() const { return _irq; }

protected:
  int _irq = -1;
};
