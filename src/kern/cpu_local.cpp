#include "kern/cpu_local.h"

// The online-CPU mask: bit n set while CPU n runs.
static Mword online_mask = 1;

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
