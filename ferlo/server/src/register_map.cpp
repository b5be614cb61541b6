/*
 * Gives a pointer into the caller's state, so a write through it changes that state.
 */
#include "register_map.h"

namespace {

enum : int
{
  Sp = 13,
  Lr = 14,
  Pc = 15,
};

}

q7_umword_t *exc_state_register(q7_exc_regs *state, int reg)
{
  if (reg < 0 || reg > Last_core_register)
    return nullptr;
  switch (reg)
    {
    case Sp: return &state->sp;
    case Lr: return &state->ulr;
    case Pc: return &state->ip;
    // Only 0 to 12 get here.
    default: return &state->r[reg];
    }
}
