#pragma once
// What a capability selector names, decoded in the order the system-call
// entry resolves it: the reply capability first, then the calling thread
// itself, then a slot of the caller's object space.

#include "q7/cap_sel.h"
#include "types/types.h"

struct Invoke_target
{
  enum Kind
  {
    Reply,    // the caller's reply capability
    Self,     // the calling thread, with all rights
    Slot,     // capability index in the caller's object space
    Invalid,  // index bits above bit 29: no capability
  };

  Kind kind;
  Mword index;   // for Slot

  // Bit 3 wins over bit 11, and bit 11 over the index. Inline: every
  // system call decodes its selector.
  static Invoke_target decode(Mword selector)
  {
    if (selector & Q7_CAP_SEL_REPLY)
      return { Reply, 0 };
    if (selector & Q7_CAP_SEL_SELF)
      return { Self, 0 };
    if (selector >= Q7_CAP_SEL_LIMIT)
      return { Invalid, 0 };
    return { Slot, selector >> Q7_CAP_SEL_INDEX_SHIFT };
  }
};
