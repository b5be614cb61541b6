#include "kern/sender.h"

#include "kern/assert.h"

// Queues the sender by priority, behind earlier arrivals of the same one.
void Sender::enqueue_in_sender_list(Prio_list *list, unsigned prio)
{
  assert(!in_sender_list());
  assert(prio < 256);
  _wait_queue = list;
  list->enqueue(this, prio);
}

// Removes the sender from its list. The wait queue is cleared with it, so a
// sender that is in no list never looks queued.
void Sender::dequeue_from_sender_list()
{
  _wait_queue->dequeue(this);
  _wait_queue = nullptr;
}

// Only the first matching rule applies, so a server can order its rules
// from the most specific to the most general.
void Sender::change_label(Mword const *rules, unsigned count)
{
  for (unsigned i = 0; i < count; ++i, rules += 4)
    if ((_snd_label & rules[0]) == rules[1])
      {
        _snd_label = (_snd_label & ~rules[2]) | rules[3];
        return;
      }
}
