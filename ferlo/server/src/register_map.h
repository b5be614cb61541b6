#pragma once
// libunwind's ARM registers in the request's exception state.

#include "q7/exc_regs.h"

enum : int { Last_core_register = 15 };

// The word of state that holds register reg (0 to 15), or null for any
// other number.
q7_umword_t *exc_state_register(q7_exc_regs *state, int reg);
