#pragma once
// Per-CPU data: every per-CPU variable lies in the section .per_cpu_data,
// which is CPU 0's copy. Every further CPU gets a zeroed copy from
// Kmem_alloc; its variable is the variable's address plus the CPU's offset.
// Variables that need set-up register a constructor that runs once for every
// CPU but 0 (CPU 0's copy is set up by the code that registers it).

#include "kern/assert.h"
#include "kern/cpu_local.h"
#include "types/placement_new.h"
#include "types/types.h"

// Places a variable into the per-CPU section.
#define PER_CPU_DATA __attribute__((section(".per_cpu_data")))

class Per_cpu_data final
{
public:
  enum : Cpu_number
  {
    Num_copies = Cpu_max + 1,  // CPUs 0 to 15 and the extra copy 16
  };

  enum : unsigned
  {
    Max_ctors = 27,
  };

  enum : Signed32
  {
    No_offset = -1,
  };

  // The set-up of one per-CPU variable: (its CPU 0 address, the CPU).
  typedef void (*Ctor)(void *object, Cpu_number cpu);

  // Forgets all offsets (boot stage 2, before the first allocation).
  static void reset();

  // Creates cpu's copy; false for cpu above 16, a copy that exists already,
  // or no memory.
  static bool alloc(Cpu_number cpu);

  // cpu's offset, or No_offset.
  static Signed32 offset(Cpu_number cpu) { return _offsets[cpu]; }
  static bool valid(Cpu_number cpu) { return cpu < Num_copies && _offsets[cpu] != No_offset; }

  // Registers ctor for object; panics when all slots are used.
  static void register_ctor(Ctor ctor, void *object);

  // Ends the early constructors: the ones registered so far run before a
  // further CPU's kernel thread exists, the later ones in that thread.
  static void mark_early_ctors_done() { _early_ctors = _num_ctors; }

  // Runs, for cpu, the early constructors (early) or the later ones.
  static void run_ctors(Cpu_number cpu, bool early);

  // Runs every constructor for cpu, the early ones first.
  static void run_all_ctors(Cpu_number cpu)
  {
    run_ctors(cpu, true);
    run_ctors(cpu, false);
  }

  // cpu's copy of the per-CPU variable var. The copy lies in another
  // object than var, so the step is taken on the address, where it may wrap.
  template<typename T>
  static T &cpu_copy(T &var, Cpu_number cpu)
  { return *reinterpret_cast<T *>(reinterpret_cast<Address>(&var) + Address(offset(cpu))); }

private:
  struct Ctor_slot
  {
    Ctor ctor;
    void *object;
  };

  static Signed32 _offsets[Num_copies];
  static Ctor_slot _ctors[Max_ctors];
  static unsigned _num_ctors;
  static unsigned _early_ctors;
};

// The bounds of the per-CPU section (the linker's, or a test's).
struct Per_cpu_section
{
  char *start;
  Mword size;
};
Per_cpu_section per_cpu_section();

// A per-CPU variable reached by CPU number: the object, defined
// PER_CPU_DATA, holds CPU 0's copy, and every further copy (CPUs 1 to 15
// and "no CPU") lies at its CPU's offset from it.
template<typename T>
class Cpu_local final
{
public:
  // The copy of CPU c, which must have been allocated.
  T &cpu(Cpu_number c)
  {
    assert(Per_cpu_data::valid(c));
    return Per_cpu_data::cpu_copy(_v, c);
  }
  // The copy of the current CPU.
  T &current() { return cpu(current_cpu()); }
  // The copy of the CPU that a running context's CPU field names, which
  // is set up by construction: the paths that switch on every message ask
  // without the check.
  T &running_cpu(Cpu_number c) { return Per_cpu_data::cpu_copy(_v, c); }
  // The copy at a CPU's offset, as the CPU keeps its own at hand
  // (kern/arm/per_cpu_here.h).
  T &at_offset(Mword offset) { return *reinterpret_cast<T *>(reinterpret_cast<Address>(&_v) + offset); }

  // Registers the per-CPU constructor that builds every further copy as
  // T(), for a T whose zeroed state is not its constructed state.
  void register_ctor() { Per_cpu_data::register_ctor(construct_copy, this); }

private:
  // Per-CPU constructor: builds cpu's copy of the variable at cpu0_copy.
  static void construct_copy(void *cpu0_copy, Cpu_number cpu)
  {
    new (&static_cast<Cpu_local *>(cpu0_copy)->cpu(cpu)) T();
  }

  T _v;
};
