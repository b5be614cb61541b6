#pragma once
// The thread lists: every thread (the present list, in registry order) or
// one CPU's ready queue from the highest priority down, unsorted or sorted
// by priority, debug id or task, walked by rescanning the list instead of
// copying it.

#include "types/types.h"

class Thread;

class Kmon_thread_walk
{
public:
  enum Sort : unsigned
  {
    Unsorted = 0,
    By_prio = 1,
    By_id = 2,
    By_task = 3,
    Sorts = 4,
  };

  // The present list (cpu < 0), or cpu's ready list.
  explicit Kmon_thread_walk(int cpu) : _cpu(cpu) {}

  Thread *first();
  // The thread after t, or before it; null at the end.
  Thread *next(Thread *t);
  Thread *prev(Thread *t);

  Sort sort = Unsorted;

  static char const *const sort_names[Sorts];

private:
  // The list itself, without sorting.
  Thread *list_first();
  Thread *list_next(Thread *t);
  Signed64 key(Thread *t);

  int _cpu;
};

// "l" and "threadlist".
void kmon_init_thread_list();
