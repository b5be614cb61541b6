#pragma once
// How an invocation of a kernel object turns into a reply: the send step
// runs the object's operation, then the reply tag goes into the entry frame,
// or the caller goes on to its receive phase, as the selector flags say.

#include "types/types.h"

namespace Kobject_invocation {

// The low byte of the capability selector.
enum Flags : Unsigned8
{
  Send = 1u << 0,
  Receive = 1u << 1,
  Open_wait = 1u << 2,
};

// What the caller does after the send step.
enum Next
{
  Done,            // return to user level
  Receive_open,    // the receive phase, from any sender
  Receive_closed,  // the receive phase, closed on the caller's own sender
};

enum : Mword
{
  Utcb_words = 0x200 / sizeof(Mword),
};

// The output UTCB of operations whose caller has no receive phase.
extern Mword scratch_utcb[Utcb_words];

// The UTCB the operation writes its reply words to.
Mword *output_utcb(Unsigned8 flags, Mword *caller_utcb);

// After the send step: result is the operation's tag (not read without the
// send bit). Stores the reply tag into *reply_tag where one is due.
Next finish(Unsigned8 flags, Mword result, Mword *reply_tag);

// The whole convention for an operation op(output UTCB) -> result tag;
// frame word 0 receives the reply tag.
template<typename Op>
Next run(Unsigned8 flags, Mword *frame, Mword *caller_utcb, Op op)
{
  Mword const result = (flags & Send) ? op(output_utcb(flags, caller_utcb)) : 0;
  return finish(flags, result, &frame[0]);
}

}
