#pragma once
// The serial escape: how the kernel notices keys on the serial console,
// from the UART's receive interrupt (mode 2) or by polling in the timer
// tick (mode 1).

#include "types/types.h"

class Irq_base;

enum Serial_esc_mode : int
{
  Serial_esc_off = 0,
  Serial_esc_poll = 1,
  Serial_esc_irq = 2,
};

// Set by boot stage 1 from the kernel options.
extern int serial_esc_mode;
extern bool esc_poll;

// Init-table entry after the UART console's set-up: attaches the receive
// interrupt in mode 2, falls back to polling without an interrupt number.
void serial_esc_init();

// The UART receive interrupt's object.
Irq_base *uart_rx_irq();
