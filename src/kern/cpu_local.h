#pragma once
// CPU numbers, the CPU the caller runs on and the masks of the CPUs that
// are online or have been set up. Per-CPU variables are in
// kern/per_cpu_data.h.

#include "types/types.h"

typedef Unsigned32 Cpu_number;

enum : Cpu_number
{
  Cpu_max = 16,          // real CPUs are 0 .. Cpu_max - 1
  Cpu_invalid = Cpu_max, // "no CPU": the home of a context not yet bound
};

// The CPU the caller runs on: the cpu field of the running context.
Cpu_number current_cpu();

// Whether CPU cpu is online (bit set in the online-CPU mask); "no CPU" never is.
bool cpu_online(Cpu_number cpu);
// Marks CPU cpu online or offline.
void set_cpu_online(Cpu_number cpu, bool online);
// Whether CPU cpu has been set up once; marks it so.
bool cpu_present(Cpu_number cpu);
void set_cpu_present(Cpu_number cpu);
