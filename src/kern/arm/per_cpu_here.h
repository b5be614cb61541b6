#pragma once
// The per-CPU data of the CPU the caller runs on, through the offset that
// every CPU keeps in its HYP thread-ID register from the moment its copy
// exists: one register read instead of the look-up of the offset by CPU
// number, on the paths that switch on every message. Host tests, which
// have no such register, look the offset up.

#include "kern/per_cpu_data.h"

#ifndef Q7_HOST_TEST
#include "kern/arm/sysreg.h"
#endif

// cpu is the caller's CPU, as the running context's CPU field names it.
template <typename T>
[[gnu::always_inline]] inline T &per_cpu_here(Cpu_local<T> &v, [[maybe_unused]] Cpu_number cpu)
{
#ifdef Q7_HOST_TEST
  return v.running_cpu(cpu);
#else
  return v.at_offset(Sysreg::read_htpidr());
#endif
}

#ifndef Q7_HOST_TEST
// Keeps the calling CPU's offset at hand, once its copy exists.
inline void keep_per_cpu_offset(Cpu_number cpu)
{
  Sysreg::write_htpidr(Mword(Per_cpu_data::offset(cpu)));
}
#endif
