#pragma once
// The scheduler object: through it user programs learn which CPUs exist,
// read how long a CPU has been idle and place threads on CPUs with new
// scheduling parameters (label -14). Its one software interrupt pin, served
// by the one-pin interrupt-controller protocol (label -1), fires when a CPU
// comes online. The one instance is static.

#include "kern/cpu_local.h"
#include "kern/kobject.h"
#include "kern/one_pin_icu.h"
#include "types/types.h"

// The CPUs a request names: MR1 holds the first CPU number (bits 0 to 23)
// and the granularity g (bits 24 to 31, at most 24), MR2 a map whose bit i
// selects the 2^g CPUs from offset + i * 2^g on.
struct Sched_cpu_set
{
  Mword offset;
  unsigned granularity;
  Mword map;

  static Sched_cpu_set of(Mword mr1, Mword mr2);
  // The bit of the map that stands for CPU c (c at least offset), or -1
  // when c lies past the last one.
  int group(Cpu_number c) const;
  bool contains(Cpu_number c) const;
};

class Scheduler final : public Kobject
{
public:
  enum Opcode : Mword
  {
    Op_info = 0,
    Op_run_thread = 1,
    Op_idle_time = 2,
  };

  enum : Mword
  {
    Max_cpus = Cpu_max,   // the largest number of CPUs
    Info_version = 2,
  };

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;

  // The operation proper: the calling task, the rights of its capability,
  // the request's tag, the caller's UTCB with the request's words, the
  // output words. Returns the reply tag.
  Mword kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out);

  // The checked parameter record of a Run_thread request: MR1 on, as many
  // words as the message carries (at most six), the rest 0. Returns 0 or
  // the error reply.
  static Mword sched_params(Mword tag, Mword const *in, Mword *params);
  // The CPU Run_thread puts a thread on: its home CPU if online and in the
  // set, else the calling CPU if in the set, else the set's lowest online
  // CPU, else Cpu_invalid.
  static Cpu_number target_cpu(Sched_cpu_set const &set, Cpu_number home, Cpu_number caller);

  // Builds the one instance and registers it as initial kernel object.
  static void init();

  // The memory is static: deletion leaves it and warns.
  static void operator delete(void *);

  static Kobject_type_desc const type_desc;

private:
  // Run_thread moves threads: the scheduler's capability needs rights bit 1
  // for it, as Info and Idle_time, which only read, do not.
  Mword sched_protocol(Unsigned8 rights, Mword tag, Mword *utcb, Mword *out);
  // The thread of the request's capability item on a CPU of its set with
  // the request's parameters (its thread capability needs rights bit 1).
  Mword run_thread(Mword tag, Mword *utcb);
  Mword info(Mword tag, Mword const *in, Mword *out);
  Mword idle_time(Mword tag, Mword const *in, Mword *out);

  One_pin_icu _icu;
};
