#pragma once
// Core-specific coherency set-up, chosen by the main ID register with
// variant and revision masked out.

#include "types/types.h"

struct Core_setup
{
  enum class Reg { Actlr, Cpuectlr };

  Mword midr_value;
  Unsigned64 mask;      // bits of the register that are kept
  Unsigned64 value;     // bits that must be set
  Reg reg;
};

enum : Mword { Core_midr_mask = 0xff0ffff0 };

// The table entry for this MIDR, or nullptr for a core that needs nothing.
Core_setup const *find_core_setup(Mword midr);

// The value to write: the register's bits under the mask with the entry's
// value or-ed in; *changed tells whether a write (and the cache clean
// before it) is needed at all.
Unsigned64 core_setup_value(Core_setup const &c, Unsigned64 current, bool *changed);
