#pragma once
// The part of a thread, or of an IRQ sender, that waits in a receiver's
// sender list or a semaphore's list of waiters.

#include "kern/prio_list.h"

class Sender : public Prio_list_elem
{
public:
  virtual ~Sender() = default;

  // Whether the sender waits in a list.
  bool in_sender_list() const { return in_list(); }

  // The list the sender waits in, null when none.
  Prio_list *wait_queue() const { return _wait_queue; }

  // Queues the sender in list with priority prio (below 256) and records
  // the list as its wait queue. The caller has disabled interrupts.
  void enqueue_in_sender_list(Prio_list *list, unsigned prio);

  // Takes the sender out of the list it waits in and forgets the list.
  void dequeue_from_sender_list();

private:
  Prio_list *_wait_queue = nullptr;
};
