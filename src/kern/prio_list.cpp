#include "kern/prio_list.h"

#include "kern/assert.h"

namespace S_list {
// Whether e is in some list.
static bool in_list(Prio_list_elem const *e) { return e->in_list(); }
}

// Inserts e behind the earlier arrivals of its priority.
void Prio_list::enqueue(Prio_list_elem *e, unsigned prio)
{
  e->_prio = prio;
  if (_mirror)
    *_mirror |= 1;

  Prio_list_elem **link = &_head;
  while (*link && (*link)->_prio > prio)
    link = &(*link)->_next;

  Prio_list_elem *f = *link;
  if (f && f->_prio == prio)
    {
      // Last in the ring of its priority: just before the ring's first.
      e->_ring_next = f;
      e->_ring_prev = f->_ring_prev;
      f->_ring_prev->_ring_next = e;
      f->_ring_prev = e;
      return;
    }

  e->_next = f;
  e->_pprev = link;
  if (f)
    f->_pprev = &e->_next;
  *link = e;
  e->_ring_next = e->_ring_prev = e;
}

// Removes e from its ring and, when it stands there, from the main list.
void Prio_list::dequeue(Prio_list_elem *e)
{
  assert(S_list::in_list(e));
  if (__builtin_expect(_cursor == e, 0))
    _cursor = next(e);

  if (e->_pprev)
    {
      Prio_list_elem *take = e->_ring_next == e ? e->_next : e->_ring_next;
      if (take != e->_next)
        {
          // The next arrival of the same priority takes e's place.
          take->_next = e->_next;
          take->_pprev = e->_pprev;
          if (e->_next)
            e->_next->_pprev = &take->_next;
        }
      else if (take)
        take->_pprev = e->_pprev;
      *e->_pprev = take;
      e->_pprev = nullptr;
      e->_next = nullptr;
    }

  e->_ring_prev->_ring_next = e->_ring_next;
  e->_ring_next->_ring_prev = e->_ring_prev;
  e->_ring_next = e->_ring_prev = nullptr;
  update_mirror();
}

// The element served after e.
Prio_list_elem *Prio_list::next(Prio_list_elem *e) const
{
  // Walk the ring of e's priority, then go on with the next priority.
  Prio_list_elem *n = e->_ring_next;
  Prio_list_elem *f = e;
  while (!f->_pprev)
    f = f->_ring_prev;
  if (n != f)
    return n;
  return f->_next;
}
