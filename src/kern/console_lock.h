#pragma once
// The recursive per-CPU console lock that keeps one CPU's text together.

#include "types/types.h"

enum Console_lock_flags : Mword
{
  Console_lock_irqs_were_masked = 1,
  Console_lock_nested = 2,
};

extern "C" Mword console_lock_acquire();
extern "C" void console_lock_release(Mword flags);
extern "C" void console_lock_force_release();
