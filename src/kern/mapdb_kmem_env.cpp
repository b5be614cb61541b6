/*
 * Backs the database's allocations with two slab caches and Kmem_alloc, and passes questions about
 * a space to the space itself; init() publishes the single static instance through
 * Mapdb_env::get(), where the tree code gets its nodes.
 */
#include "kern/mapdb_kmem_env.h"

#include "kern/kmem_alloc.h"
#include "kern/mapping.h"
#include "kern/mem_space.h"
#include "kern/treemap.h"
#include "types/static_object.h"

namespace {

enum : Mword { Node_alignment = 4 };

Static_object<Mapdb_kmem_env> kernel_env;

}

// The caches hand out raw memory: the tree code constructs each Mapping in place and destroys it
// before returning it.
Mapdb_kmem_env::Mapdb_kmem_env()
: _mappings(sizeof(Mapping), Node_alignment, "fixed size"),
  _treemaps(sizeof(Treemap), Node_alignment, "fixed size")
{}

void *Mapdb_kmem_env::alloc_frames(Mword bytes) { return Kmem_alloc::allocator()->alloc(bytes); }

void Mapdb_kmem_env::free_frames(void *frames, Mword bytes)
{
  Kmem_alloc::allocator()->free(bytes, frames);
}

Ram_quota *Mapdb_kmem_env::quota(Mem_space *space) { return space->ram_quota(); }

bool Mapdb_kmem_env::is_varda0(Mem_space *space) { return space->is_varda0(); }

void Mapdb_kmem_env::init() { Mapdb_env::install(kernel_env.construct()); }
