#include "kern/ipi.h"

#include "kern/per_cpu_data.h"
#include "kern/arm/gic.h"

PER_CPU_DATA Cpu_local<Ipi::Counts> Ipi::counts;

void Ipi::send(Cpu_number cpu, Kind kind)
{
  primary_gic()->send_ipi(cpu, kind);
  if (counted(kind))
    __atomic_fetch_add(&counts.current().sent[index(kind)], 1, __ATOMIC_RELAXED);
}

Unsigned32 Ipi::count_received(Kind kind)
{
  return __atomic_add_fetch(&counts.current().received[index(kind)], 1, __ATOMIC_RELAXED);
}
