/*
 * Walks the registry's threads or a CPU's ready queue in list order or by falling key, with no
 * memory beyond the current thread. list_first and list_next give the raw order; first, next and
 * prev build the sorted order by scanning it again for the nearest key. Equal keys keep their list
 * order, and next and prev must agree on that or moving up and down would skip threads. The sorted
 * steps cost a full scan at worst, and the thread passed in should still be in the list.
 */
#include "kmon/thread_list.h"

#include "kern/ready_queue.h"
#include "kern/sched_context.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_list.h"

namespace {

// Starts with n itself, so callers pass the node after the one they have finished. The registry is
// a ring, and reaching its head means the end.
Thread *thread_of(Kobject_registry_node *n)
{
  for (; n != Kobject_registry::head(); n = n->registry_next)
    {
      Kobject *const o = static_cast<Kobject *>(static_cast<Kobject_dbg *>(n));
      if (Kmon_kobject_list::is_thread(o))
        return static_cast<Thread *>(o);
    }
  return nullptr;
}

Thread *thread_of(Sched_context *sc) { return sc ? static_cast<Thread *>(sc->context()) : nullptr; }

Kobject_registry_node *node_of(Thread *t) { return static_cast<Kobject_dbg *>(static_cast<Kobject *>(t)); }

}

char const *const Kmon_thread_walk::sort_names[Sorts] = {
  "(unsorted)", "(prio-sorted)", "(tid-sorted)", "(space-sorted)",
};

Thread *Kmon_thread_walk::list_first()
{
  if (_cpu < 0)
    return thread_of(Kobject_registry::head()->registry_next);
  Ready_queue const &rq = Sched_context::rq.cpu(Cpu_number(_cpu));
  // The test happens before the decrement, so p runs from Prios - 1 down to 0.
  for (unsigned p = Ready_queue::Prios; p--;)
    if (rq.heads[p])
      return thread_of(rq.heads[p]);
  return nullptr;
}

// For a ready list, t must have a scheduling context queued on this CPU; it is used without a
// test.
Thread *Kmon_thread_walk::list_next(Thread *t)
{
  if (_cpu < 0)
    return thread_of(node_of(t)->registry_next);
  Ready_queue const &rq = Sched_context::rq.cpu(Cpu_number(_cpu));
  Sched_context *const sc = t->sched();
  unsigned const prio = sc->prio();
  Sched_context *const n = sc->next_queued();
  // The contexts of one priority form a ring, so meeting its head again means that priority is
  // done. The search then goes on below it: after priority 5 it tries 4 first.
  if (n && n != rq.heads[prio])
    return thread_of(n);
  for (unsigned p = prio; p--;)
    if (rq.heads[p])
      return thread_of(rq.heads[p]);
  return nullptr;
}

Signed64 Kmon_thread_walk::key(Thread *t)
{
  switch (sort)
    {
    case By_prio:
      return t->sched() ? t->sched()->prio() : 0;
    case By_id:
      return t->debug_id;
    case By_task:
      {
        Kobject *const task = t->task() ? kobj_at(t->task()) : nullptr;
        // Threads without a registered task get -1 and so come last, behind task id 0.
        return task ? Signed64(task->debug_id) : -1;
      }
    default:
      return 0;
    }
}

Thread *Kmon_thread_walk::first()
{
  Thread *best = nullptr;
  // The strict comparison keeps the earliest of several threads with the highest key, which is
  // where next expects the walk to start.
  for (Thread *t = list_first(); t; t = list_next(t))
    if (!best || key(t) > key(best))
      best = t;
  return sort == Unsorted ? list_first() : best;
}

// The next lower key after t's, equal keys in list order.
Thread *Kmon_thread_walk::next(Thread *t)
{
  if (sort == Unsorted)
    return list_next(t);
  // For keys A5 B7 C5 D3 in list order the walk is B, A, C, D. From A, C is returned at once as an
  // equal key after it; from C, the scan finds no further 5 and takes D, the highest key below.
  Signed64 const k = key(t);
  bool after = false;
  Thread *best = nullptr;
  for (Thread *c = list_first(); c; c = list_next(c))
    {
      if (c == t)
        {
          after = true;
          continue;
        }
      Signed64 const ck = key(c);
      if (ck == k && after)
        return c;
      if (ck < k && (!best || ck > key(best)))
        best = c;
    }
  return best;
}

Thread *Kmon_thread_walk::prev(Thread *t)
{
  if (sort == Unsorted)
    {
      Thread *p = nullptr;
      // There is no direct step back, so the list is followed from its start until t; for the
      // first thread p is still null.
      for (Thread *c = list_first(); c && c != t; c = list_next(c))
        p = c;
      return p;
    }
  Signed64 const k = key(t);
  Thread *same = nullptr, *best = nullptr;
  // The last equal key before t is its neighbour. With A5 B7 C5 D3, prev(C) is A, while prev(D)
  // finds no other 3 and takes C, the later of the two fives.
  for (Thread *c = list_first(); c && c != t; c = list_next(c))
    if (key(c) == k)
      same = c;
  if (same)
    return same;
  for (Thread *c = list_first(); c; c = list_next(c))
    {
      Signed64 const ck = key(c);
      // The lowest key above t's, the last of them in list order.
      if (ck > k && (!best || ck <= key(best)))
        best = c;
    }
  return best;
}
