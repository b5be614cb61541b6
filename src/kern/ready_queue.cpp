#include "kern/ready_queue.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/timeslice.h"

// Index of the highest set bit of a non-zero word.
static unsigned highest_bit(Unsigned32 w)
{
  return 31 - __builtin_clz(w);
}

// Records that the list of prio has elements.
void Ready_queue::mark_nonempty(unsigned prio)
{
  bitmap[prio / 32] |= 1u << (prio % 32);
  summary |= 1u << (prio / 32);
  if (prio > prio_highest)
    prio_highest = prio;
}

// Records that the list of prio became empty and finds the new highest.
void Ready_queue::mark_empty(unsigned prio)
{
  unsigned w = prio / 32;
  bitmap[w] &= ~(1u << (prio % 32));
  if (!bitmap[w])
    summary &= ~(1u << w);

  if (!summary)
    {
      prio_highest = 0;
      return;
    }
  unsigned top = highest_bit(summary);
  prio_highest = 32 * top + highest_bit(bitmap[top]);
}

// Queues sc at the end of its list, or at the front when front is set.
void Ready_queue::enqueue(Sched_context *sc, bool front)
{
  assert(cpu_lock.test());
  if (sc->queued())
    return;

  unsigned p = sc->_prio;
  Sched_context *&head = heads[p];
  if (!head)
    {
      head = sc->_next = sc->_prev = sc;
      mark_nonempty(p);
      return;
    }

  // Link in just before the head: the last place of a circular list.
  sc->_next = head;
  sc->_prev = head->_prev;
  head->_prev->_next = sc;
  head->_prev = sc;
  if (front)
    head = sc;
}

// Takes sc out of its list.
void Ready_queue::dequeue(Sched_context *sc)
{
  assert(cpu_lock.test());
  assert(sc->queued());

  unsigned p = sc->_prio;
  if (sc->_next == sc)
    {
      heads[p] = nullptr;
      mark_empty(p);
    }
  else
    {
      if (heads[p] == sc)
        heads[p] = sc->_next;
      sc->_prev->_next = sc->_next;
      sc->_next->_prev = sc->_prev;
    }
  sc->_next = sc->_prev = nullptr;
}

// Moves sc behind the others of its priority.
void Ready_queue::requeue(Sched_context *sc)
{
  assert(cpu_lock.test());
  if (!sc->queued())
    {
      enqueue(sc, false);
      return;
    }

  // The running scheduling context heads its list, so advancing the head
  // puts it last; anywhere else it is taken out and put at the end.
  Sched_context *&head = heads[sc->_prio];
  if (head == sc)
    head = sc->_next;
  else
    {
      dequeue(sc);
      enqueue(sc, false);
    }
}

// Whether a woken sc must run now.
bool Ready_queue::must_preempt(Sched_context const *sc, Sched_context const *crs) const
{
  if (current_sched && current_sched != sc && current_sched->prio() > sc->prio())
    return false;
  if (crs && crs->prio() > sc->prio())
    return false;
  return true;
}

// Switches the running timeslice to sc when another one runs.
void Ready_queue::switch_sched(Sched_context *sc)
{
  if (current_sched != sc)
    sched_program_timeslice(this, sc);
}
