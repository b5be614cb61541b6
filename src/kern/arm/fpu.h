#pragma once
// The VFP/Advanced SIMD unit: per-CPU set-up, and save and restore of the
// full register state for the lazy switch between threads.

#include "types/types.h"

class Context;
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
  enum : unsigned { Max_cpus = 16 };

  // Starts the unit of the calling CPU; user access traps from then on.
  static void init(unsigned cpu, bool resume);
  // Saves the registers into s; the unit stays enabled.
  static void save_state(Fpu_state *s);
  // Loads the registers from s, FPEXC last and exactly as saved.
  static void restore_state(Fpu_state const *s);
  // True when lower modes may use the FPU without trapping.
  static bool is_enabled();
  // The record of CPU cpu.
  static Fpu &fpu(unsigned cpu) { return _fpu[cpu]; }
  static bool has_d32() { return _has_d32; }

  Context *owner = nullptr;   // whose registers are loaded, null for none
  Mword fpsid = 0;
  Mword fpexc = 0;            // FPEXC as found at start-up

private:
  static Fpu _fpu[Max_cpus];
  static bool _has_d32;
};
