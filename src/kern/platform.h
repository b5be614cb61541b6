#pragma once
// Board services the generic kernel calls.

#include "types/types.h"

// Resets the board through its watchdog; never returns.
[[noreturn]] void platform_reset();

// The physical address the debugger names, as the bus sees it: the two
// agree on this board, so the conversion is the identity; a board whose
// debugger view of memory is offset changes only this.
constexpr Mword platform_addr_identity32(Mword debugger_phys)
{
  return debugger_phys;
}
