#pragma once
// One copy of a variable per CPU, reached by CPU number, with one more copy
// for "no CPU", all of them static. The scheduling primitives, the VMID
// allocator and the address spaces keep their per-CPU state behind this
// accessor until the kernel's per-CPU data section takes it over.

#include "kern/assert.h"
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

template<typename T>
class Cpu_local final
{
public:
  // The copy of CPU c.
  T &cpu(Cpu_number c)
  {
    assert(c <= Cpu_invalid);
    return _v[c];
  }
  // The copy of the current CPU.
  T &current() { return cpu(current_cpu()); }

private:
  T _v[Cpu_max + 1];
};
