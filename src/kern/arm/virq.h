#pragma once
// A virtual-interrupt record: what a vCPU thread keeps of one interrupt it
// is to present to its guest, in no list, waiting for a free list register,
// or holding one. An IRQ sender bound to a vCPU carries one, and so does
// every thread for its virtual timer.

#include "types/types.h"

// The links of a record; a list's own head is one, so that a record in a
// list always has both neighbours.
struct Virq_link
{
  Virq_link *next = nullptr;   // null in no list
  Virq_link *prev = nullptr;
};

class Virq : public Virq_link
{
public:
  Virq() = default;
  Virq(Virq const &) = delete;
  Virq &operator=(Virq const &) = delete;

  // The record went into a list register.
  virtual void delivered() = 0;
  // The guest ended the interrupt.
  virtual void completed() = 0;
  // The virtual-interrupt word to present to the guest.
  virtual Unsigned32 word() = 0;

  bool in_list() const { return next; }

  Unsigned8 lr = 0;       // list register index + 1; 0: none
  Unsigned8 queued = 0;   // raised again while it held a list register

protected:
  ~Virq() = default;
};

// A list of records in the order they were appended.
class Virq_list final
{
public:
  Virq_list() = default;
  Virq_list(Virq_list const &) = delete;
  Virq_list &operator=(Virq_list const &) = delete;

  bool empty() const { return _head.next == &_head; }
  // The first record, null when the list is empty.
  Virq *front() const { return of(_head.next); }
  // The record after r, null at the end.
  Virq *after(Virq const *r) const { return of(r->next); }

  void push_back(Virq *r)
  {
    r->next = &_head;
    r->prev = _head.prev;
    _head.prev->next = r;
    _head.prev = r;
  }

  static void remove(Virq *r)
  {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    r->next = r->prev = nullptr;
  }

private:
  Virq *of(Virq_link *l) const { return l == &_head ? nullptr : static_cast<Virq *>(l); }

  Virq_link _head{ &_head, &_head };
};
