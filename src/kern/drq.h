#pragma once
// A deferred request: a function to run on the home CPU of a target
// context, queued in the target's request queue and answered back to its
// sender.

#include "kern/queue.h"
#include "types/types.h"

class Context;

class Drq final : public Queue_item
{
public:
  // Bits of a request function's result.
  enum Result : unsigned
  {
    Need_resched = 1, // the target's CPU must schedule
    No_answer = 2,    // do not answer the sender
  };

  // Whether the sender blocks until the request has run.
  enum Wait_mode { No_wait, Wait };

  typedef unsigned (*Func)(Drq *drq, Context *target, void *arg);

  Func func = nullptr;
  void *arg = nullptr;
};

// A request for a CPU's kernel thread, with the context that asked for it.
class Kernel_request final
{
public:
  Drq drq;
  Context *context = nullptr;
};
