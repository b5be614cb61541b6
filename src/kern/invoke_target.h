#pragma once
// What a capability selector names, decoded in the order the system-call
// entry resolves it: the reply capability first, then the calling thread
// itself, then a slot of the caller's object space.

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

  static Invoke_target decode(Mword selector);
};
