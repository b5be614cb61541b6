#pragma once
// The words a hostile thread puts into its messages: numbers the kernel
// reads as selectors, flexpages, addresses, timeouts and map items, drawn
// so that most are nearly right and many are wrong in one way that
// matters (unaligned, in the kernel's range, out of every range).

#include "rng.h"

namespace Stress {

class Hostile_words
{
public:
  Hostile_words(Rng &rng, Mword task) : _rng(rng), _task(task) {}

  Rng &rng() { return _rng; }

  // An address as any pointer-like word may hold it.
  Mword address();
  // A capability slot: held, created, empty or out of range.
  Mword slot();
  Mword memory_fpage();
  Mword object_fpage();
  Mword fpage();
  // The first word of a map item or the control word of a map.
  Mword map_control();
  // A selector for slot() or the thread itself or its reply capability.
  Mword selector();
  // A flexpage to unmap or a window to receive into: mostly one that leaves
  // the thread its code, stack and UTCB, rarely anything.
  Mword survivable_fpage();
  // A timeout pair: mostly no waiting, some short waits, few long ones.
  Mword timeouts();
  // A protocol label, mostly one the kernel's objects answer.
  int label();
  // Any message word.
  Mword word();

private:
  Mword rights() { return _rng.below(16); }

  Rng &_rng;
  Mword _task;
};

}
