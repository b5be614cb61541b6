// Where the FPU's bookkeeping lives: each CPU's record as a per-CPU
// variable, and the slab cache the threads' register states come from.

#include "kern/arm/fpu.h"

#include <string.h>

#include "kern/kmem_slab.h"
#include "kern/per_cpu_data.h"
#include "kern/ram_quota.h"
#include "kern/arm/fpu_regs.h"
#include "types/placement_new.h"
#include "types/static_object.h"

PER_CPU_DATA Fpu Fpu::_cpu0_record;

namespace {

Static_object<Kmem_slab> state_cache;

// Per-CPU constructor: cpu's record starts without an owner.
void construct_copy(void *cpu0_copy, Cpu_number cpu)
{
  new (&Per_cpu_data::cpu_copy(*static_cast<Fpu *>(cpu0_copy), cpu)) Fpu();
}

}

void Fpu::init_per_cpu() { Per_cpu_data::register_ctor(construct_copy, &_cpu0_record); }

void Fpu::init_state_slab()
{
  state_cache.construct(sizeof(Fpu_state), Mword(State_align), "Fpu state",
                        Mword(State_initial_slab), Mword(State_max_slab));
}

Kmem_slab *Fpu::state_slab() { return state_cache.get(); }

Fpu_state *Fpu::alloc_state(Ram_quota *quota)
{
  Kmem_slab *const slab = state_slab();
  Mword const size = slab->elem_size();
  if (!quota->alloc(Smword(size)))
    return nullptr;
  auto *s = static_cast<Fpu_state *>(slab->alloc());
  if (!s)
    {
      quota->free(size);
      return nullptr;
    }
  memset(s, 0, sizeof(*s));
  // A unit restored as off would make every FPU instruction of the thread
  // undefined, again each time it is retried.
  s->fpexc = Fpu_regs::Fpexc_en;
  s->quota = quota;
  return s;
}

void Fpu::free_state(Fpu_state *s)
{
  Ram_quota *const quota = s->quota;
  Kmem_slab *const slab = state_slab();
  slab->free(s);
  quota->free(slab->elem_size());
}
