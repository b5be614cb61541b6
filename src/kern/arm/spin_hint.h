#pragma once
// The hint a polling loop gives the CPU between two tries.

inline void spin_hint()
{
  asm volatile("yield" ::: "memory");
}
