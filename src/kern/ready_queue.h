#pragma once
// The fixed-priority ready queue of one CPU: 256 circular lists of
// scheduling contexts, a two-level bitmap over them and the highest
// non-empty priority, so that picking the next one takes constant time.

#include "kern/sched_context.h"
#include "types/types.h"

class Ready_queue final
{
public:
  enum : unsigned
  {
    Prios = 256,
    Bitmap_words = Prios / 32,
  };

  // Queues sc unless it is queued: at the end of its priority's list, or at
  // its front when front is true.
  void enqueue(Sched_context *sc, bool front);

  // Takes sc out of its list (sc must be queued).
  void dequeue(Sched_context *sc);

  // Moves sc behind the others of its priority (the end of a timeslice);
  // queues it at the back when it is not queued.
  void requeue(Sched_context *sc);

  // The scheduling context to run next, null when every list is empty.
  Sched_context *next_to_run() const { return heads[prio_highest]; }

  // Wake-up decision: whether sc must run now, i.e. neither the running
  // timeslice owner nor crs has a higher priority. Equal priority preempts.
  bool must_preempt(Sched_context const *sc, Sched_context const *crs) const;

  // Switches the running timeslice to sc when another one runs.
  void switch_sched(Sched_context *sc);

  Unsigned32 prio_highest = 0;          // highest non-empty priority, 0 when none
  Unsigned32 summary = 0;               // bit w: bitmap[w] is non-zero
  Unsigned32 bitmap[Bitmap_words] = {}; // bit p & 31 of word p >> 5: list p non-empty
  Sched_context *heads[Prios] = {};     // next to run of each priority
  Sched_context *current_sched = nullptr;     // whose timeslice runs here
  Context *schedule_in_progress = nullptr;    // set during the scheduler's interrupt window

private:
  void mark_nonempty(unsigned prio);
  void mark_empty(unsigned prio);
};
