#pragma once
// The VFP/Advanced SIMD unit: per-CPU set-up, and save and restore of the
// full register state for the lazy switch between threads.

#include "kern/per_cpu_data.h"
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
  // The owner's exception registers into s: FPEXC, and FPINST and FPINST2
  // when FPEXC says they hold an instruction. Access stays as it was.
  static void read_exception_state(Fpu_state *s);
  // The record of CPU cpu, a per-CPU variable. Inline: the context
  // switch finds it on every hand-over of the unit.
  static Fpu &fpu(unsigned cpu) { return Per_cpu_data::cpu_copy(_cpu0_record, cpu); }
  // The record of the calling CPU.
  static Fpu &current();
  // Whether lower modes, and with them the kernel, reach the unit without
  // trapping.
  static bool is_enabled();
  // Whether the unit is reachable and switched on (FPEXC.EN).
  static bool is_on();
  // Opens the unit to the calling CPU's owner, with the FPEXC it left.
  static void enable();
  // Traps FPU access again; nothing to do when access traps already.
  static void disable();
  static bool has_d32() { return _has_d32; }

  // Priority constructor: registers the set-up of every further CPU's record.
  static void init_per_cpu();
  // Init-table step: creates the slab of thread states.
  static void init_state_slab();
  // The slab the thread states come from; fails "_constructed" before
  // init_state_slab.
  static Kmem_slab *state_slab();
  // A thread's first state, charged to quota: registers zero, the unit on.
  // Null when the quota or the slab refuses; nothing stays charged then.
  static Fpu_state *alloc_state(Ram_quota *quota);
  // Frees s to the slab and its charge to the quota it was charged to.
  static void free_state(Fpu_state *s);

  Context *owner = nullptr;   // whose registers are loaded, null for none
  Mword fpsid = 0;
  Mword fpexc = 0;            // FPEXC as found at start-up

private:
  static bool _has_d32;
  static Fpu _cpu0_record;   // CPU 0's copy of the per-CPU record
};
