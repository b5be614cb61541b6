#include "kern/sched_context.h"

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/ready_queue.h"

PER_CPU_DATA Cpu_local<Ready_queue> Sched_context::rq;

// The context whose 4-KB block holds this record.
Context *Sched_context::context() const
{
  return Context::of(this);
}

// Clamps a requested priority to the highest one the queue has.
static Unsigned16 clamp_prio(Mword p)
{
  return Unsigned16(p > Sched_context::Max_prio ? Mword(Sched_context::Max_prio) : p);
}

// A quantum of 0 asks for the default one.
static Unsigned64 quantum_or_default(Mword us)
{
  return us ? Unsigned64(us) : Unsigned64(Sched_context::Default_quantum);
}

// Loads priority and quantum from the scheduler object's parameter record.
// The record was checked by the caller; other types cannot reach here.
void Sched_context::set(Mword const *params)
{
  Smword type = Smword(params[Param_type]);
  if (type >= 0)
    {
      _prio = clamp_prio(Mword(type));
      _quantum = quantum_or_default(params[Param_legacy_quantum]);
    }
  else if (type == Param_type_fixed_prio)
    {
      _prio = clamp_prio(params[Param_fp_prio] & 0xffff);
      _quantum = quantum_or_default(params[Param_fp_quantum]);
    }
  else
    assert(false && "Missing check_param()?");
}

// Queues sc at the front of its priority on the current CPU.
void Sched_context::ready_enqueue(Sched_context *sc)
{
  rq.current().enqueue(sc, true);
}

// Wake-up decision on the current CPU.
bool Sched_context::unblock(Sched_context *sc, Sched_context *crs)
{
  return rq.current().must_preempt(sc, crs);
}
