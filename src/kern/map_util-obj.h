#pragma once
// Map, grant and unmap of capabilities between the object spaces of tasks,
// and the kernel's own entry of a new object into a slot. Objects whose last
// capability goes during a call are put on the caller's reap list, which the
// caller processes once it has released its locks.

#include "types/types.h"

class Kobject_iface;
class Obj_space;
class Reap_list;

// Result word of a map.
enum Map_result : Mword
{
  Map_done = 0,
  Map_failed = 0x10,     // no memory or quota for a table page: nothing was mapped
  Map_nothing = 0x100,   // no capability of the send range could be mapped
};

// Control word of an unmap as the capability side reads it.
enum Unmap_control : Mword
{
  Unmap_self = 1u << 31,        // the space's own capabilities are affected
  Unmap_delete_all = 1u << 30,  // a removed capability with the delete right removes all of its object's
};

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
