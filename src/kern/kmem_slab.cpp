/*
 * Backs slab caches with blocks from Kmem_alloc and chains the caches into one list through their
 * constructors. When the allocator runs short, the registered reaper walks that list, and the
 * blocks released come back through block_free.
 */
#include "kern/kmem_slab.h"

#include "kern/assert.h"
#include "kern/kmem_alloc.h"

Kmem_slab *Kmem_slab::_caches;

Kmem_slab::Kmem_slab(Mword elem_size, Mword alignment, char const *name,
                     Mword initial_slab, Mword max_slab)
: Slab_cache(elem_size, alignment, name, initial_slab, max_slab)
{
  _next = __atomic_load_n(&_caches, __ATOMIC_RELAXED);
  // A failed exchange reloads _next with the current head, so the retry needs no loop body.
  while (!__atomic_compare_exchange_n(&_caches, &_next, this, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED))
    ;
}

Kmem_slab::~Kmem_slab()
{
  for (Kmem_slab **p = &_caches; *p; p = &(*p)->_next)
    if (*p == this)
      {
        *p = _next;
        break;
      }
}

void *Kmem_slab::block_alloc(Mword size)
{
  assert(size >= Buddy_alloc::Min_size);
  assert(size <= Buddy_alloc::Max_size);
  // A power of two has no bit in common with its predecessor: 0x1000 & 0xfff is 0, 0x1800 & 0x17ff
  // is not.
  assert(!(size & (size - 1)));
  return Kmem_alloc::allocator()->alloc(size);
}

void Kmem_slab::block_free(void *block, Mword size)
{
  Kmem_alloc::allocator()->free(size, block);
}

Mword Kmem_slab::reap_all(Mword flags)
{
  Mword total = 0;
  for (Kmem_slab *c = __atomic_load_n(&_caches, __ATOMIC_ACQUIRE); c; c = c->_next)
    {
      Mword released;
      // Without the desperate flag each cache is reaped just once, whatever it released.
      do
        {
          released = c->reap();
          total += released;
        }
      while ((flags & Kmem_alloc::Reap_desperate) && released);
    }
  return total;
}

void Kmem_slab::init_reaper()
{
  static Kmem_reaper reaper = {nullptr, reap_all};
  Kmem_alloc::add_reaper(&reaper);
}

void Kmem_slab::dump_all()
{
  for (Kmem_slab *c = __atomic_load_n(&_caches, __ATOMIC_ACQUIRE); c; c = c->_next)
    c->debug_dump();
}
