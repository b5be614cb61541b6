#pragma once
// The unit the scheduler queues: a priority and a timeslice. Every context
// embeds one as its own; a context runs on the one its sched field names.

#include "kern/per_cpu_data.h"
#include "types/types.h"

class Context;
class Ready_queue;

class Sched_context final
{
  friend class Ready_queue;

public:
  enum : Unsigned64 { Default_quantum = 10000 };  // microseconds
  enum : Unsigned16
  {
    Default_prio = 1,
    Max_prio = 255,
  };

  // Word indices of the scheduling parameter record of the scheduler object.
  enum Param_word : unsigned
  {
    Param_type = 2,           // >= 0: legacy priority; -1: fixed-priority form
    Param_legacy_quantum = 3, // legacy form: quantum in microseconds, 0 = default
    Param_fp_quantum = 4,     // fixed-priority form: quantum, 0 = default
    Param_fp_prio = 5,        // fixed-priority form: priority in the low 16 bits
    Param_words = 6,
  };
  enum : Smword { Param_type_fixed_prio = -1 };

  Sched_context() = default;

  unsigned prio() const { return _prio; }
  Unsigned64 quantum() const { return _quantum; }
  Unsigned64 left() const { return _left; }
  void set_left(Unsigned64 us) { _left = us; }
  void set_prio(unsigned p) { _prio = p; }
  void set_quantum(Unsigned64 us) { _quantum = us; }

  // Whether this scheduling context is in a ready list.
  bool queued() const { return _next; }
  // The next one of its priority's circular list, for the debugger.
  Sched_context *next_queued() const { return _next; }

  // The context whose 4-KB block holds this record.
  Context *context() const;

  // Loads priority and quantum from a checked parameter record; left stays.
  void set(Mword const *params);

  // Queues sc at the front of its priority on the current CPU.
  static void ready_enqueue(Sched_context *sc);

  // Wake-up decision on the current CPU: whether sc must run now rather
  // than the running scheduling context crs (null when none counts).
  static bool unblock(Sched_context *sc, Sched_context *crs);

  // The ready queue of each CPU.
  static Cpu_local<Ready_queue> rq;

private:
  Sched_context *_next = nullptr;   // circular list of one priority; null: not queued
  Sched_context *_prev = nullptr;
  Unsigned16 _prio = Default_prio;
  Unsigned64 _quantum = Default_quantum;
  Unsigned64 _left = Default_quantum;
};
