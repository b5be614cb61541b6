#pragma once
// The part of a thread, or of an IRQ sender, that waits in a receiver's
// sender list or a semaphore's list of waiters.

#include "kern/prio_list.h"
#include "types/types.h"

class Context;
class Thread;

class Sender : public Prio_list_elem
{
public:
  // The receiver takes this queued sender's message; open_wait says it
  // accepted in an open wait.
  virtual void deliver_message(Thread *receiver, bool open_wait) = 0;
  // The receiver or gate the sender waits for went away.
  virtual void receiver_gone() = 0;
  // Rewrites the label by the first of count rules {mask, test, delete,
  // add} that matches it.
  virtual void change_label(Mword const *rules, unsigned count);

  virtual ~Sender() = default;

  // Whether the sender waits in a list.
  bool in_sender_list() const { return in_list(); }

  // Whether the sender waits in list.
  bool queued_in(Prio_list const *list) const { return in_list() && _wait_queue == list; }

  // The list the sender waits in, null when none.
  Prio_list *wait_queue() const { return _wait_queue; }

  // Queues the sender in list with priority prio (below 256) and records
  // the list as its wait queue. The caller has disabled interrupts.
  void enqueue_in_sender_list(Prio_list *list, unsigned prio);

  // Takes the sender out of the list it waits in and forgets the list.
  void dequeue_from_sender_list();

  // Forgets the list without touching it (the list owner emptied it).
  void clear_wait_queue() { _wait_queue = nullptr; }

  // The label the receiver gets with the message.
  Mword snd_label() const { return _snd_label; }

  // Results of dequeue_from_receiver.
  enum Dequeue_result
  {
    Not_queued = 0,      // in no list and not being received
    Dequeued = 1,        // taken out of the receiver's list
    Being_received = 2,  // the receiver has started to take its message
  };

  // Takes s out of receiver's sender list on receiver's CPU and waits for
  // that; when receiver already receives from s, mark gets Thread_transfer.
  static Dequeue_result dequeue_from_receiver(Thread *receiver, Sender *s, Context *mark);

protected:
  Mword _snd_label = 0;

private:
  Prio_list *_wait_queue = nullptr;
};
