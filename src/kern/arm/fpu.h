#pragma once
// The VFP/Advanced SIMD unit: per-CPU set-up, and save and restore of the
// full register state for the lazy switch between threads.

#include "types/types.h"

class Context;
class Kmem_slab;
class Ram_quota;

// One thread's FPU registers.
struct Fpu_state
{
  Unsigned32 fpexc, fpscr, fpinst, fpinst2;
  Unsigned64 d0_15[16];
  Unsigned64 d16_31[16];      // only used when the CPU has 32 double registers
  Ram_quota *quota;           // charged for this record
};

class Fpu final
{
public:
  // The slab of thread states: alignment and slab-size bounds.
  enum : Mword
  {
    State_align = 4,
    State_initial_slab = 0x400,
    State_max_slab = 0x100000,
  };

  // Starts the unit of the calling CPU; user access traps from then on.
  static void init(unsigned cpu, bool resume);
  // Saves the registers into s; the unit stays enabled.
  static void save_state(Fpu_state *s);
  // Loads the registers from s, FPEXC last and exactly as saved.
  static void restore_state(Fpu_state const *s);
  // The record of CPU cpu, a per-CPU variable.
  static Fpu &fpu(unsigned cpu);
  static bool has_d32() { return _has_d32; }

  // Priority constructor: registers the set-up of every further CPU's record.
  static void init_per_cpu();
  // Init-table step: creates the slab of thread states.
  static void init_state_slab();
  // The slab the thread states come from; fails "_constructed" before
  // init_state_slab.
  static Kmem_slab *state_slab();

  Context *owner = nullptr;   // whose registers are loaded, null for none
  Mword fpsid = 0;
  Mword fpexc = 0;            // FPEXC as found at start-up

private:
  static bool _has_d32;
};
