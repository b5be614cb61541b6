#pragma once
// Invocations of kernel objects for the stand-in's runs through the
// factory: the message registers, creating into a slot and dropping the
// own capability of a slot.

#include "q7/cap_sel.h"
#include "q7/msgtag.h"
#include "stand_in_io.h"

namespace Stand_in {

enum : Mword
{
  Own_task = 1,
  Root_factory = 2,
  Own_thread = 3,
  Unmap_self = 0x80000000,     // a task's unmap: from the own task too
};

enum : int
{
  Proto_task = -11,
  Proto_factory = -15,
};

inline Mword obj_fpage(Mword slot) { return (slot << Q7_CAP_SEL_INDEX_SHIFT) | 0x3f; }

// Invokes selector with tag, the timeout pair and the message registers in
// the UTCB; the result tag, and the received label in *label.
Mword invoke(Mword selector, Mword tag, Mword *label = nullptr, Mword timeouts = 0);

inline Mword call(Mword slot, Mword tag) { return invoke(q7_cap_sel(slot, Q7_CAP_OP_CALL), tag); }

// MR0 on: the words, then the items; the tag.
inline Mword message(int label, Mword const *words, unsigned n, Mword const *items = nullptr,
                     unsigned items_n = 0)
{
  Mword *const mr = utcb();
  for (unsigned i = 0; i < n; ++i)
    mr[i] = words[i];
  for (unsigned i = 0; i < items_n * 2; ++i)
    mr[n + i] = items[i];
  return q7_msgtag(label, n, items_n, 0);
}

// A create request to factory for kind with the words after the kind and
// a capability item, the new object into slot.
Mword create(Mword factory, Mword slot, int kind, Mword w1 = 0, Mword w2 = 0, unsigned n = 1,
             Mword item_slot = 0);

// The instructions of an invocation of selector with tag from user to
// user, measured after a first run has warmed the caches and the TLB.
Mword round_trip_instructions(Mword selector, Mword tag);

// Removes the own capability in slot; the object goes with its last one.
Mword drop(Mword slot);

}
