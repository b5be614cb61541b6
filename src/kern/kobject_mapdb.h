#pragma once
// The capability side of a kernel object: the list of the capability-table
// entries, in all tasks, that name it, and how many of them are counted.
// There is no parent and child among capabilities: revoking works on one
// task's entries, or, through the delete right, on all of an object's.

#include "kern/obj_space.h"
#include "kern/switch_lock.h"
#include "types/types.h"

class Kobject_mappable
{
public:
  typedef Obj_space::Entry Entry;

  // Links e at the head of the list and counts it when it is counted.
  void insert(Entry *e);

  // Removes e from the list and empties it. With delete_all and e's delete
  // right, or when e is the last counted entry, every entry goes. True when
  // the list is empty afterwards: the object lost its last capability.
  bool remove(Entry *e, bool delete_all);

  // Grant: moves the list place of from to to, which holds what from held
  // (with rights possibly reduced); from is emptied. True when the list is
  // empty afterwards.
  bool move(Entry *from, Entry *to, bool from_counted);

  // The counted bit of e (in the list) changes to counted; the count
  // follows. True when the list is empty afterwards (the last counted entry
  // became uncounted, which removes every entry).
  bool recount(Entry *e, bool was_counted);

  // Empties every entry on the list and the list itself.
  void remove_all();

  bool no_mappings() const { return !mapping_root; }

  Entry::Link *mapping_root = nullptr;
  Signed32 cap_ref_count = 0;
  Switch_lock mapping_lock;

private:
  void unlink(Entry *e);
};
