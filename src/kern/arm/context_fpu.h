#pragma once
// The context switch's part of the lazy FPU switch, inline on its path.

#include "kern/context.h"
#include "kern/arm/fpu.h"

inline void Context::switch_fpu_access(Context *t)
{
  if (state() & Thread_fpu_owner)
    Fpu::disable();
  if ((t->state() & (Thread_fpu_owner | Thread_vcpu_fpu_disabled)) == Thread_fpu_owner)
    Fpu::enable();
}
