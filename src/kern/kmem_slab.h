#pragma once
// Slab caches whose slabs come from Kmem_alloc. Every cache is entered in
// one global list, and the list as a whole is a reaper of Kmem_alloc that
// gives back empty slabs when kernel memory runs out.

#include "lib/libk/slab_cache.h"

class Kmem_slab final : public Slab_cache
{
public:
  enum : Mword
  {
    Default_initial_slab = 0x400,
    Default_max_slab = 0x100000,
  };

  Kmem_slab(Mword elem_size, Mword alignment, char const *name,
            Mword initial_slab = Default_initial_slab, Mword max_slab = Default_max_slab);
  ~Kmem_slab() override;

  // Reaps every cache; with bit 0 of flags set each one until it releases
  // nothing. Returns the bytes released.
  static Mword reap_all(Mword flags);

  // Registers reap_all as a reaper of Kmem_alloc (once, at boot).
  static void init_reaper();

  // Every cache's statistics on the console.
  static void dump_all();

private:
  void *block_alloc(Mword size) override;
  void block_free(void *block, Mword size) override;

  Kmem_slab *_next;

  static Kmem_slab *_caches;
};
