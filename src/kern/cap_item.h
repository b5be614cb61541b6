#pragma once
// The capability a request passes as its first typed item: the item's two
// words follow the untyped words, the second an object flexpage whose index
// names a slot of the caller's capability table.

#include "kern/kobject_iface.h"
#include "types/types.h"

class Task;

namespace Cap_item {

enum : Mword
{
  Utcb_error_word = 0x1ec / sizeof(Mword),  // the UTCB's IPC error word
  Mr_count = 63,                            // message registers of a UTCB
};

// The reply tag for an invalid argument.
Mword invalid_tag();

// Looks the item up: 0 with *obj and *rights (the entry's two operation
// rights) on success. Otherwise the reply tag: -22 for a missing or
// malformed item or an empty slot; the error flag with the IPC error word
// set to "send overflow" in utcb when the item is no object flexpage.
Mword lookup(Task *caller, Mword tag, Mword *utcb, Kobject_iface **obj, Unsigned8 *rights);

// The same for an object of type T (or one that contains a T): -22 when
// the slot holds something else.
template<typename T>
Mword lookup(Task *caller, Mword tag, Mword *utcb, T **obj, Unsigned8 *rights)
{
  Kobject_iface *o;
  Mword const r = lookup(caller, tag, utcb, &o, rights);
  if (r)
    return r;
  *obj = kobject_cast<T>(o);
  return *obj ? 0 : invalid_tag();
}

}
