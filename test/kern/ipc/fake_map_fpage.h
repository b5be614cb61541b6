#pragma once
// The map operation as the message transfer sees it: each call recorded,
// each answered with the next programmed result (Map_done when none is),
// with what else may run meanwhile; an unmap does nothing.

#include <deque>
#include <functional>
#include <vector>

#include "kern/fpage.h"

class Space;

struct Map_call
{
  Space *from;
  Mword fpage;
  Space *to;
  Mword window;
  Mword control;
};

struct Fake_map
{
  std::vector<Map_call> calls;
  std::deque<Mword> results;
  // Whether interrupts were enabled during each call.
  std::vector<bool> irqs_on;
  // Run inside each call, with interrupts open, as an interrupt or a
  // preemption would run there.
  std::function<void()> during;
};

extern Fake_map fake_map;
