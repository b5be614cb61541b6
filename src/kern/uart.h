#pragma once
// The interface of a UART driver.

#include <stddef.h>

#include "types/types.h"

class Register_block;

class Uart
{
public:
  // Starts the device behind regs; returns true on success.
  virtual bool startup(Register_block const *regs) = 0;
  virtual ~Uart() = default;
  // Stops the device.
  virtual void shutdown() = 0;
  // Sets the line mode and baud rate; returns true on success.
  virtual bool change_mode(Mword mode, Unsigned32 baud) = 0;
  // Returns the next received byte, or -1 (non-blocking only) when none is there.
  virtual int get_char(bool blocking = true) const = 0;
  // Returns 1 when a received byte is waiting, else 0.
  virtual int char_avail() const = 0;
  // Sends len bytes; returns how many were handed to the device.
  virtual int write(char const *text, size_t len, bool blocking = true) const = 0;
  // Acknowledges the device's interrupt.
  virtual void irq_ack() = 0;
  // Turns the receive interrupt on or off.
  virtual bool enable_rx_irq(bool enable) = 0;
};

// The driver of the kernel's UART, null until it is started.
extern Uart *uart_driver;

// Builds the driver of the platform's UART; returns it.
Uart *uart_platform_construct();

// The physical address of the platform's own UART, used when the boot
// loader asks for the platform UART without naming an address.
extern Unsigned64 const uart_platform_phys;
