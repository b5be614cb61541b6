#pragma once
// The inter-processor interrupts: software interrupts one CPU raises on
// another for its pending-request queue, its cross-CPU calls, the kernel
// debugger and a tick, with per-CPU counts of the first three.

#include "kern/per_cpu_data.h"
#include "types/types.h"

class Ipi final
{
public:
  // The software-interrupt number of each kind.
  enum Kind : Mword
  {
    Global_request = 1,  // run the cross-CPU calls queued for the CPU
    Request = 2,         // run the CPU's pending-request queue
    Debug = 3,           // enter the kernel debugger
    Timer = 4,           // one tick on the CPU
  };

  enum : unsigned { Counted_kinds = 3 };  // Global_request, Request, Debug

  // What one CPU sent and received of each counted kind, indexed by
  // kind - 1. The debugger reads and resets them.
  struct Counts
  {
    Unsigned32 sent[Counted_kinds];
    Unsigned32 received[Counted_kinds];
  };

  static Cpu_local<Counts> counts;

  // Raises kind on CPU cpu and counts it as sent by the current CPU; the
  // caller has interrupts off, so that nothing else of this CPU counts
  // meanwhile. Inline: the kind is known where it is sent.
  static void send(Cpu_number cpu, Kind kind)
  {
    raise(cpu, kind);
    if (counted(kind))
      ++counts.running_cpu(current_cpu()).sent[index(kind)];
  }
  // Raises kind on CPU cpu at the interrupt controller.
  static void raise(Cpu_number cpu, Kind kind);
  // Counts kind as received by cpu, the current CPU, from its handler
  // (with interrupts off, so that nothing else of this CPU counts
  // meanwhile); returns the new count.
  static Unsigned32 count_received(Kind kind, Cpu_number cpu)
  {
    return ++counts.running_cpu(cpu).received[index(kind)];
  }

  static bool counted(Kind kind) { return kind >= Global_request && kind <= Debug; }
  static unsigned index(Kind kind) { return unsigned(kind - Global_request); }
};
