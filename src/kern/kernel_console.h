#pragma once
// The kernel console: the one multiplexer that all kernel text goes to.

#include "kern/mux_console.h"

class Kernel_console final : public Mux_console
{
public:
  // Blocking: waits (with the yield hint) until a character arrives.
  int getchar(bool blocking = true) override;

  // Builds the kernel console and makes it the C library's output. Called
  // by an early static constructor, before any output.
  static void init();
};

// The kernel console; asserts that it has been built.
Kernel_console *kernel_console();
// The kernel console, or null before it has been built.
Kernel_console *kernel_console_if_constructed();
