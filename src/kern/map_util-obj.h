#pragma once
// Map, grant and unmap of capabilities between the object spaces of tasks,
// and the kernel's own entry of a new object into a slot. Objects whose last
// capability goes during a call are put on the caller's reap list, which the
// caller processes once it has released its locks.

#include "kern/fpage.h"
#include "types/types.h"

class Kobject_iface;
class Obj_space;
class Reap_list;

// Maps (with grant in c: moves) the capabilities of send flexpage f of from
// into window w of to: their rights are f's rights bits 0 to 3 and c's bits
// 4 to 7, bit 4 inverted (with it set the new capabilities are not counted).
// A Map_result.
Mword map_obj_fpage(Obj_space *from, q7_fpage f, Obj_space *to, q7_fpage w, Map_control c,
                    Reap_list *reap);

// Revokes f's rights from the capabilities of f's range of space; with the
// capability right they are removed. Only with Unmap_self in control does
// anything change. Returns 0.
Mword unmap_obj_fpage(Obj_space *space, q7_fpage f, Mword control, Reap_list *reap);

// Maps (or with grant moves) count capabilities from index s of from to
// index r of to, each with its rights reduced to rights.
Mword obj_map(Obj_space *from, Mword s, Mword count, Obj_space *to, Mword r,
              Reap_list *reap, bool grant, Unsigned8 rights);

// Revokes rights from count capabilities of space from index s on; with
// the capability right (bit 2) the capabilities are removed. Returns 0.
Mword unmap_obj_range(Obj_space *space, Mword s, Mword count, Unsigned8 rights,
                      Mword control, Reap_list *reap);

// Puts the new object o into slot i with all rights, counted; a different
// object in the slot is unmapped first. False when i is out of range or no
// table page can be had.
bool map_obj_initially(Kobject_iface *o, Obj_space *table, Mword i, Reap_list *reap);
