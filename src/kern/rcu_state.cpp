// Where read-copy-update keeps its state: one global instance and one
// per-CPU record, each constructed explicitly at its place in the boot.

#include "kern/rcu.h"

#include "kern/cpu_lock.h"
#include "kern/per_cpu_data.h"
#include "types/static_object.h"

namespace {

Static_object<Rcu_glbl> global_state;

// CPU 0's copy; every further CPU's starts zeroed, that is not constructed.
PER_CPU_DATA Static_object<Rcu_data> cpu_state;

// Per-CPU constructor: builds cpu's copy with its own empty lists.
void construct_copy(void *cpu0_copy, Cpu_number cpu)
{
  Per_cpu_data::cpu_copy(*static_cast<Static_object<Rcu_data> *>(cpu0_copy), cpu).construct(cpu);
}

}

Rcu_glbl *Rcu::rcu() { return global_state.get(); }

Rcu_data *Rcu::cpu_data(Cpu_number cpu) { return Per_cpu_data::cpu_copy(cpu_state, cpu).get(); }

// Here both states are at hand without a call.
bool Rcu::check(Cpu_number cpu)
{
  Rcu_data *const d = cpu_data(cpu);
  Rcu_glbl *const rgp = rcu();
  return d->pending(rgp) && d->do_pending_work(rgp);
}

void Rcu::call(Rcu_item *item, Rcu_callback cb)
{
  Cpu_lock_guard g;
  current_data()->call(item, cb);
}

void Rcu::init_global() { global_state.construct(); }

void Rcu::init_per_cpu()
{
  cpu_state.construct(0);
  Per_cpu_data::register_ctor(construct_copy, &cpu_state);
}
