/*
 * Holds the per-CPU counts and raises interrupts through the primary GIC.
 */
#include "kern/ipi.h"

#include "kern/per_cpu_data.h"
#include "kern/arm/gic.h"

PER_CPU_DATA Cpu_local<Ipi::Counts> Ipi::counts;

void Ipi::raise(Cpu_number cpu, Kind kind)
{
  primary_gic()->send_ipi(cpu, kind);
}
