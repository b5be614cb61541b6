#pragma once
// The base of every object a capability can name. Its fields, in order: the
// interface table, the capability list with its count and lock, the
// registry record, the existence lock and the reap-list link. Deletion runs
// in steps: initiate_deletion when the last capability goes, destroy once the
// deleting operation dropped its locks, then after a grace period put, and
// the deleting destructor when put says the last reference is gone.

#include "kern/kobject_dbg.h"
#include "kern/kobject_iface.h"
#include "kern/kobject_mapdb.h"
#include "kern/switch_lock.h"
#include "types/types.h"

class Kobject : public Kobject_iface, public Kobject_mappable, public Kobject_dbg
{
public:
  Kobject() = default;
  Kobject(Kobject const &) = delete;
  Kobject &operator=(Kobject const &) = delete;

  // Slot 0 for the interface and the registry record alike: every concrete
  // class answers with its own descriptor.
  Kobject_dynamic_type dynamic_type() override = 0;
  // Slot 3: marks the object as going away and appends it to reap.
  void initiate_deletion(Reap_list *reap) override;
  // Slot 4.
  Kobject_mappable *map_root() override { return this; }
  // Slots 5 and 6: unlinks the registry record and deletes the debugger's
  // records of the object.
  ~Kobject() override;
  // Slot 7.
  Kobject_dbg *debug_record() override { return this; }
  // Slot 10: true when the caller may delete the object now; classes with a
  // reference count answer true only when this dropped the last reference.
  virtual bool put() { return true; }
  // Slot 11: the class's teardown; returns when no context holds the
  // existence lock any more.
  virtual void destroy(Reap_list *reap);

  // The control protocol's fallback for opcodes the class does not handle:
  // opcode 0 with one more word lowers cap_ref_count by that word. tag and
  // mr are the request, out the reply words; returns the reply tag.
  static Mword handle_control(Kobject *o, Mword tag, Mword const *mr, Mword *out);

  static Kobject_type_desc const type_desc;

  Switch_lock existence_lock;
  Kobject *reap_next = nullptr;
};
