#pragma once
// What the mapping database needs of the rest of the kernel: memory for its
// nodes, treemap records and frame arrays, and two facts about a space. The
// kernel's implementation backs them with the slab caches, Kmem_alloc and
// Mem_space; host tests install counting fakes.

#include "types/types.h"

class Mem_space;
class Ram_quota;

class Mapdb_env
{
public:
  // One element of the mapping-node slab, or null.
  virtual void *alloc_mapping() = 0;
  virtual void free_mapping(void *node) = 0;
  // One element of the treemap slab, or null.
  virtual void *alloc_treemap() = 0;
  virtual void free_treemap(void *treemap) = 0;
  // A frame array of bytes (a multiple of 1 KiB) from the kernel allocator, or null.
  virtual void *alloc_frames(Mword bytes) = 0;
  virtual void free_frames(void *frames, Mword bytes) = 0;
  // The quota that pays for the space's nodes.
  virtual Ram_quota *quota(Mem_space *space) = 0;
  // True only for the root pager's space, which owns every frame.
  virtual bool is_varda0(Mem_space *space) = 0;

  // The installed environment.
  static Mapdb_env *get() { return _env; }
  static void install(Mapdb_env *env) { _env = env; }

protected:
  ~Mapdb_env() = default;

private:
  static Mapdb_env *_env;
};
