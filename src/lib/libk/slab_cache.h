#pragma once
// A cache of equal-sized objects: power-of-two blocks ("slabs") cut into
// elements, each slab on one of three lists (full, partial, empty). Where
// the blocks come from is up to the derived class.

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/spin_lock.h"
#include "types/types.h"

class Slab_cache
{
public:
  enum : Mword
  {
    Min_elems = 8,   // the slab size grows until this many elements fit
    Max_empty = 2,   // empty slabs kept per cache
  };

  // Elements of elem_size bytes, aligned to alignment; slabs of
  // initial_slab bytes, doubled up to max_slab until Min_elems fit.
  Slab_cache(Mword elem_size, Mword alignment, char const *name, Mword initial_slab,
             Mword max_slab);
  virtual ~Slab_cache() {}

  // An element, or null when no block can be had. Not cleared.
  void *alloc();

  // Gives back an element of this cache.
  void free(void *elem);

  // Releases the empty slabs; returns the bytes released.
  Mword reap();

  // Statistics on the console.
  void debug_dump();

  Mword slab_size() const { return _slab_size; }
  Mword elem_size() const { return _stride; }
  Mword elems_per_slab() const { return _elems_per_slab; }
  char const *name() const { return _name; }

protected:
  virtual void *block_alloc(Mword size) = 0;
  virtual void block_free(void *block, Mword size) = 0;

private:
  // The header at the end of every slab.
  struct Slab
  {
    Slab *next;
    Slab **link;        // the pointer that points here
    void *_free_elems;  // each free element's first word points to the next
    Unsigned16 _elems;
    Unsigned16 _in_use;

    bool full() const { return _in_use == _elems; }

    // Puts elem back on the free list; returns the elements still in use.
    unsigned give_back(void *elem)
    {
      *static_cast<void **>(elem) = _free_elems;
      _free_elems = elem;
      assert(_in_use);
      return --_in_use;
    }
  };

  Slab *build_slab(void *block);
  void *block_of(Slab *s) const;
  static unsigned count_list(Slab const *head, bool (*misplaced)(Slab const *),
                             char const *complaint, Mword *in_use);
  Slab *slab_of(void *elem) const;
  // Inline in alloc(), whose every element it takes.
  [[gnu::always_inline]] inline void *take_elem();
  Slab *use_empty_slab();
  static void push(Slab **head, Slab *s);
  static void unlink(Slab *s);

  Cpu_lock::Status lock();
  void unlock(Cpu_lock::Status irqs);

  Slab *_full = nullptr;
  Slab *_partial = nullptr;
  Slab *_empty = nullptr;
  Mword _slab_size;
  Mword _stride;
  Mword _elems_per_slab;
  Mword _num_empty = 0;
  Spin_lock_byte _lock;
  char const *_name;
};
