#pragma once
// A static kernel object's whole invocation: the send step through the
// invocation convention, then the caller's receive phase where the selector
// asks for one and the object gave no reply now.

#include "kern/kobject_invocation.h"

namespace Kobject_invocation {

// The receive phase after the send step: nothing for Done, else the
// current thread waits as the selector flags say (closed: on itself).
void receive_phase(Next next, Unsigned8 flags, Mword *frame);

template<typename Op>
void serve(Unsigned8 flags, Mword *frame, Mword *caller_utcb, Op op)
{
  receive_phase(run(flags, frame, caller_utcb, op), flags, frame);
}

}
