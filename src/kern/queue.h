#pragma once
// An intrusive circular doubly linked queue whose head is one word: the
// first item's address, with bit 1 as the queue's own spin lock. Items are
// linked and unlinked only under that lock with interrupts disabled.

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "types/types.h"

class Queue;

class Queue_item
{
  friend class Queue;

public:
  // Whether the item is in a queue.
  bool queued() const { return _next; }

  // The queue the item is in, null when none.
  Queue *queue() const { return _q; }

private:
  Queue_item *_next = nullptr;  // null when not queued
  Queue_item *_prev = nullptr;
  Queue *_q = nullptr;
};

class Queue final
{
public:
  enum : Mword { Lock_bit = 2 };  // bit of the head word: the queue's spin lock

  // Whether the lock bit is set.
  bool locked() const { return __atomic_load_n(&_head, __ATOMIC_RELAXED) & Lock_bit; }

  // Takes the lock bit; the caller has disabled interrupts.
  void lock();
  // Releases the lock bit.
  void unlock();

  bool empty() const { return !first(); }
  Queue_item *first() const
  { return reinterpret_cast<Queue_item *>(__atomic_load_n(&_head, __ATOMIC_RELAXED) & ~Lock_bit); }

  // Appends i at the tail; needs the lock.
  void enqueue(Queue_item *i);
  // Removes i, which must be in this queue; needs the lock. Returns whether
  // the queue is empty afterwards.
  bool dequeue(Queue_item *i);

private:
  void set_first(Queue_item *i)
  { _head = reinterpret_cast<Mword>(i) | (_head & Lock_bit); }

  Mword _head = 0;
};

// Holds a queue's lock with interrupts disabled for a scope.
class Queue_lock_guard final
{
public:
  explicit Queue_lock_guard(Queue &q) : _q(q), _irqs(cpu_lock.test_and_set()) { _q.lock(); }
  ~Queue_lock_guard() { _q.unlock(); cpu_lock.set(_irqs); }
  Queue_lock_guard(Queue_lock_guard const &) = delete;
  Queue_lock_guard &operator=(Queue_lock_guard const &) = delete;

private:
  Queue &_q;
  Cpu_lock::Status _irqs;
};

inline void Queue::lock()
{
  while (__atomic_fetch_or(&_head, Lock_bit, __ATOMIC_ACQUIRE) & Lock_bit)
    {
#ifndef Q7_HOST_TEST
      asm volatile("wfe");
#endif
    }
}

inline void Queue::unlock()
{
  __atomic_fetch_and(&_head, ~Lock_bit, __ATOMIC_RELEASE);
#ifndef Q7_HOST_TEST
  asm volatile("dsb; sev" ::: "memory");
#endif
}

inline void Queue::enqueue(Queue_item *i)
{
  assert(i && !i->queued());
  Queue_item *f = first();
  if (!f)
    {
      i->_next = i->_prev = i;
      set_first(i);
    }
  else
    {
      i->_next = f;
      i->_prev = f->_prev;
      f->_prev->_next = i;
      f->_prev = i;
    }
  i->_q = this;
}

inline bool Queue::dequeue(Queue_item *i)
{
  assert_text(locked(), "_m.head().test()");
  assert(i->queued());
  assert_text(i->_q == this, "Queue::dequeue(qi)");

  if (i->_next == i)
    set_first(nullptr);
  else
    {
      if (first() == i)
        set_first(i->_next);
      i->_prev->_next = i->_next;
      i->_next->_prev = i->_prev;
    }
  i->_next = i->_prev = nullptr;
  i->_q = nullptr;
  return empty();
}
