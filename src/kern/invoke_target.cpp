#include "kern/invoke_target.h"

#include "q7/cap_sel.h"

// Decodes a selector; bit 3 wins over bit 11, and bit 11 over the index.
Invoke_target Invoke_target::decode(Mword selector)
{
  if (selector & Q7_CAP_SEL_REPLY)
    return { Reply, 0 };
  if (selector & Q7_CAP_SEL_SELF)
    return { Self, 0 };
  if (selector >= Q7_CAP_SEL_LIMIT)
    return { Invalid, 0 };
  return { Slot, selector >> Q7_CAP_SEL_INDEX_SHIFT };
}
