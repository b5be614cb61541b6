#pragma once
// A list of waiters by priority, highest first and first come first served
// within a priority. The main list holds one element per priority present
// (the earliest of that priority); later arrivals wait only in the ring of
// their priority, so insertion walks the distinct priorities, not all
// waiters, and removal is constant time.

#include "types/types.h"

class Prio_list;

class Prio_list_elem
{
  friend class Prio_list;

public:
  enum : unsigned { Prios = 256 };

  unsigned prio() const { return _prio; }
  // Whether the element is in a list.
  bool in_list() const { return _ring_next; }

private:
  Prio_list_elem *_next = nullptr;       // next of the main list
  Prio_list_elem **_pprev = nullptr;     // the link pointing here; null: not in the main list
  Prio_list_elem *_ring_next = nullptr;  // ring of one priority; null: in no list
  Prio_list_elem *_ring_prev = nullptr;
  Unsigned16 _prio = 0;
};

class Prio_list final
{
public:
  // The element to serve first, null when the list is empty.
  Prio_list_elem *first() const { return _head; }

  // Inserts e with priority prio behind the earlier arrivals of that priority.
  void enqueue(Prio_list_elem *e, unsigned prio);

  // Removes e; the next one of its priority takes its place in the main list.
  void dequeue(Prio_list_elem *e);

  // The element served after e, null after the last one.
  Prio_list_elem *next(Prio_list_elem *e) const;

  // A walk's position that outlives its element: removing the element
  // moves it on to the next. Null when no walk is under way.
  Prio_list_elem *cursor() const { return _cursor; }
  void set_cursor(Prio_list_elem *e) { _cursor = e; }

  // A word whose bit 0 the list keeps set exactly while it holds an element
  // (a vCPU's "a sender waits" flag); null for none.
  void mirror_into(Unsigned16 *w)
  {
    _mirror = w;
    update_mirror();
  }

private:
  void update_mirror()
  {
    if (_mirror)
      *_mirror = Unsigned16((*_mirror & ~1u) | (_head ? 1u : 0u));
  }

  Prio_list_elem *_head = nullptr;
  Unsigned16 *_mirror = nullptr;
  Prio_list_elem *_cursor = nullptr;
};
