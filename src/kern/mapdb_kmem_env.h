#pragma once
// The mapping database's environment in the kernel: nodes and treemap
// records from two slab caches, frame arrays from Kmem_alloc, quotas and the
// root-pager test from the address spaces.

#include "kern/kmem_slab.h"
#include "kern/mapdb_env.h"

class Mapdb_kmem_env final : public Mapdb_env
{
public:
  Mapdb_kmem_env();

  void *alloc_mapping() override { return _mappings.alloc(); }
  void free_mapping(void *node) override { _mappings.free(node); }
  void *alloc_treemap() override { return _treemaps.alloc(); }
  void free_treemap(void *treemap) override { _treemaps.free(treemap); }
  void *alloc_frames(Mword bytes) override;
  void free_frames(void *frames, Mword bytes) override;
  Ram_quota *quota(Mem_space *space) override;
  bool is_varda0(Mem_space *space) override;

  // Init entry: builds the slab caches and installs the environment.
  static void init();

private:
  Kmem_slab _mappings;
  Kmem_slab _treemaps;
};
