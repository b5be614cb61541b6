/*
 * Hands out equal-sized elements cut from larger blocks. Each block is a slab, kept on the full,
 * partial or empty list according to how many of its elements are in use. Allocation takes from
 * the first partial slab, refilling that list from an empty slab or a new block; freeing finds the
 * slab from the element's address and moves it between lists. The lock guards lists and counts,
 * but is dropped around block_alloc and block_free, so list state must be read again afterwards.
 */
#include "lib/libk/slab_cache.h"

#include <stdio.h>

#include "kern/assert.h"

Slab_cache::Slab_cache(Mword elem_size, Mword alignment, char const *name,
                       Mword initial_slab, Mword max_slab)
: _slab_size(initial_slab), _name(name)
{
  // A free element holds the link to the next one.
  if (elem_size < sizeof(void *))
    elem_size = sizeof(void *);
  // The free link is stored as a pointer at the element's start and needs that alignment.
  if (alignment < alignof(void *))
    alignment = alignof(void *);
  // Rounds up to the alignment, which must be a power of two: size 20 with alignment 16 gives 35 &
  // ~15 = 32.
  _stride = (elem_size + alignment - 1) & ~(alignment - 1);

  // The header's space comes off before the elements are counted.
  auto fitting = [this](Mword slab) { return (slab - sizeof(Slab)) / _stride; };
  // Doubling keeps a power of two a power of two, which slab_of needs. Growth stops at max_slab
  // even if fewer than Min_elems fit.
  while (fitting(_slab_size) < Min_elems && _slab_size < max_slab)
    _slab_size *= 2;
  _elems_per_slab = fitting(_slab_size);
  assert(_elems_per_slab > 0);
}

// Takes cpu_lock before _lock; unlock goes in reverse. The returned status must be passed to the
// matching unlock, which restores it.
Cpu_lock::Status Slab_cache::lock()
{
  Cpu_lock::Status const irqs = cpu_lock.test_and_set();
  _lock.lock();
  return irqs;
}

void Slab_cache::unlock(Cpu_lock::Status irqs)
{
  _lock.unlock();
  cpu_lock.set(irqs);
}

void Slab_cache::push(Slab **head, Slab *s)
{
  s->next = *head;
  // link holds the address of the pointer that leads to this slab, either the list head or the
  // previous slab's next. That lets unlink work without knowing the list.
  s->link = head;
  if (s->next)
    s->next->link = &s->next;
  *head = s;
}

void Slab_cache::unlink(Slab *s)
{
  *s->link = s->next;
  if (s->next)
    s->next->link = s->link;
}

// Lays a slab out in block: the header at the end, the free list threaded
// through all elements from the last one down to the first.
Slab_cache::Slab *Slab_cache::build_slab(void *block)
{
  char *const base = static_cast<char *>(block);
  // With the header at the end, the first element starts at the block's own alignment.
  Slab *const s = reinterpret_cast<Slab *>(base + _slab_size - sizeof(Slab));
  s->next = nullptr;
  s->link = nullptr;
  s->_elems = Unsigned16(_elems_per_slab);
  s->_in_use = 0;
  void *prev = nullptr;
  for (Mword i = 0; i < _elems_per_slab; ++i)
    {
      // The free element's first word is its link. With three elements the list runs 2, 1, 0,
      // null, so the highest one is handed out first.
      void *const e = base + i * _stride;
      *static_cast<void **>(e) = prev;
      prev = e;
    }
  s->_free_elems = prev;
  return s;
}

// Moves the first empty slab to the partial list; lock held.
Slab_cache::Slab *Slab_cache::use_empty_slab()
{
  Slab *const s = _empty;
  unlink(s);
  --_num_empty;
  push(&_partial, s);
  return s;
}

// Takes an element from the first partial slab; lock held.
void *Slab_cache::take_elem()
{
  // The caller must have made sure that the partial list is not empty.
  Slab *const s = _partial;
  void *const ret = s->_free_elems;
  assert(ret);
  // The link must be read now, as the caller may overwrite the element.
  s->_free_elems = *static_cast<void **>(ret);
  ++s->_in_use;
  // A full slab leaves the partial list at once, so that the list's head has an element to give.
  if (s->full())
    {
      unlink(s);
      push(&_full, s);
    }
  return ret;
}

void *Slab_cache::alloc()
{
  void *spare = nullptr;
  Cpu_lock::Status irqs = lock();
  if (!_partial)
    {
      if (_empty)
        use_empty_slab();
      else
        {
          // Get a block without the lock; another CPU may refill meanwhile.
          unlock(irqs);
          void *const block = block_alloc(_slab_size);
          // Slabs that others freed or added meanwhile are preferred to the new block. The request
          // then succeeds even if block_alloc returned null.
          irqs = lock();
          if (_partial)
            spare = block;
          else if (_empty)
            {
              use_empty_slab();
              spare = block;
            }
          else if (block)
            push(&_partial, build_slab(block));
          else
            {
              unlock(irqs);
              return nullptr;
            }
        }
    }

  void *const ret = take_elem();
  unlock(irqs);
  if (spare)
    block_free(spare, _slab_size);
  return ret;
}

void *Slab_cache::block_of(Slab *s) const
{
  return reinterpret_cast<char *>(s) + sizeof(Slab) - _slab_size;
}

Slab_cache::Slab *Slab_cache::slab_of(void *elem) const
{
  // The mask works only if blocks are aligned to their power-of-two size: with 0x1000-byte slabs,
  // element 0x5040 gives base 0x5000 and offset 0x40.
  Address const base = reinterpret_cast<Address>(elem) & ~(_slab_size - 1);
  Mword const offset = reinterpret_cast<Address>(elem) - base;
  // Only the start of an element of this slab layout is a valid element.
  assert(offset % _stride == 0 && offset / _stride < _elems_per_slab);
  return reinterpret_cast<Slab *>(base + _slab_size - sizeof(Slab));
}

void Slab_cache::free(void *elem)
{
  Slab *const s = slab_of(elem);
  void *release = nullptr;

  Cpu_lock::Status const irqs = lock();
  // Must be read before give_back lowers the count.
  bool const was_full = s->full();
  if (s->give_back(elem) == 0)
    {
      // Checked before the full case so that a one-element slab empties too.
      unlink(s);
      // At most Max_empty empty slabs are kept. A surplus one is already off its list, so it can
      // be released after the unlock.
      if (_num_empty >= Max_empty)
        release = block_of(s);
      else
        {
          push(&_empty, s);
          ++_num_empty;
        }
    }
  else if (was_full)
    {
      unlink(s);
      push(&_partial, s);
    }
  unlock(irqs);

  if (release)
    block_free(release, _slab_size);
}

Mword Slab_cache::reap()
{
  Mword released = 0;
  Cpu_lock::Status irqs = lock();
  // The head is read afresh each round because the list can change while the lock is dropped. The
  // slab is unlinked before that, so no other CPU can pick it.
  while (Slab *const s = _empty)
    {
      unlink(s);
      --_num_empty;
      unlock(irqs);
      block_free(block_of(s), _slab_size);
      released += _slab_size;
      irqs = lock();
    }
  unlock(irqs);
  return released;
}

// Counts the slabs of a list and the elements they hold in use; a slab that
// does not belong on the list is reported.
unsigned Slab_cache::count_list(Slab const *head, bool (*misplaced)(Slab const *),
                                char const *complaint, Mword *in_use)
{
  unsigned n = 0;
  for (Slab const *s = head; s; s = s->next)
    {
      // A misplaced slab is reported but still counted.
      if (misplaced(s))
        printf("%s", complaint);
      *in_use += s->_in_use;
      ++n;
    }
  return n;
}

// Holds the cache lock throughout for a consistent picture. The kernel's printf takes the console
// lock inside it, so code holding the console lock must not enter this cache.
void Slab_cache::debug_dump()
{
  static char const wrong_full[] = "\n*** wrongly-enqueued full slab found";
  static char const wrong_empty[] = "\n*** wrongly-enqueued nonempty slab found";

  Cpu_lock::Status const irqs = lock();
  printf("%s: %lu-KB slabs (elems per slab=%u ", _name, (unsigned long)(_slab_size >> 10),
         unsigned(_elems_per_slab));
  // Summed up across all three lists.
  Mword in_use = 0;
  unsigned const full = count_list(_full, [](Slab const *s) { return !s->full(); }, wrong_full, &in_use);
  printf("%u full, ", full);
  unsigned const partial = count_list(_partial, [](Slab const *s) { return !s->_in_use || s->full(); },
                                      wrong_full, &in_use);
  printf("%u used, ", partial);
  unsigned const empty = count_list(_empty, [](Slab const *s) { return s->_in_use != 0; },
                                    wrong_empty, &in_use);
  unsigned const total = full + partial + empty;
  printf("%u empty = %u total) = %lu KB,\n  %u elems (size=%u)", empty, total,
         (unsigned long)(total * (_slab_size >> 10)), unsigned(in_use), unsigned(_stride));

  if (!in_use)
    printf("\n");
  else
    {
      // Counts whole strides, so alignment padding passes as used.
      Mword const used_bytes = in_use * _stride;
      Mword const all_bytes = total * _slab_size;
      // Leaves out the empty slabs; the figures in parentheses are based on this.
      Mword const busy_bytes = (full + partial) * _slab_size;
      auto waste_percent = [used_bytes](Mword bytes) {
        // With 2048 of 4096 bytes used this is 100 - 50 = 50. The used share is rounded down, so
        // the waste is rounded up.
        return bytes ? 100 - used_bytes * 100 / bytes : 0;
      };
      printf(", overhead = %lu B (%lu B)  = %lu%% (%lu%%) \n",
             (unsigned long)(all_bytes - used_bytes), (unsigned long)(busy_bytes - used_bytes),
             (unsigned long)waste_percent(all_bytes), (unsigned long)waste_percent(busy_bytes));
    }
  unlock(irqs);
}
