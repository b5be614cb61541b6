#include "kern/cpu_local.h"

#include "kern/assert.h"

// The CPU masks: bit n set while CPU n runs / once CPU n has been set up.
// The boot CPU is online from the start.
static Mword online_mask = 1;
static Mword present_mask;

// Whether CPU cpu is online.
bool cpu_online(Cpu_number cpu)
{
  return cpu < Cpu_max && (__atomic_load_n(&online_mask, __ATOMIC_RELAXED) & (1u << cpu));
}

// Marks CPU cpu online or offline.
void set_cpu_online(Cpu_number cpu, bool online)
{
  assert(cpu < Cpu_max);
  if (online)
    __atomic_fetch_or(&online_mask, 1u << cpu, __ATOMIC_SEQ_CST);
  else
    __atomic_fetch_and(&online_mask, ~(1u << cpu), __ATOMIC_SEQ_CST);
}

// Marks CPU cpu present: it has been set up once and may come back online.
void set_cpu_present(Cpu_number cpu)
{
  assert(cpu < Cpu_max);
  __atomic_fetch_or(&present_mask, 1u << cpu, __ATOMIC_SEQ_CST);
}

bool cpu_present(Cpu_number cpu)
{
  return cpu < Cpu_max && (__atomic_load_n(&present_mask, __ATOMIC_RELAXED) & (1u << cpu));
}
