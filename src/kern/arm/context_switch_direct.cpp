/*
 * Wraps the inline direct switch, supplying both state words and the CPU.
 */
#include "kern/arm/context_switch_direct.h"

Context::Switch_result Context::switch_direct(Context *t, Address exit_frame)
{
  return switch_direct_inline(t, exit_frame, state(), t->state(), _cpu);
}
