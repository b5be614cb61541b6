// A context's hold on the FPU of its CPU, given up.

#include "kern/assert.h"
#include "kern/arm/context_fpu.h"

void Context::give_up_fpu()
{
  if (!(state() & Thread_fpu_owner))
    return;

  Fpu &f = Fpu::current();
  assert(f.owner == this);
  assert(_fpu_state);
  // Another context may run with access trapped: open the unit to reach the
  // owner's registers.
  if (!Fpu::is_enabled())
    Fpu::enable();
  Fpu::save_state(_fpu_state);
  f.owner = nullptr;
  state_del(Thread_fpu_owner);
  Fpu::disable();
}
