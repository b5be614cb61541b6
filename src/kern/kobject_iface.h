#pragma once
// What a capability names: an interface of a kernel object. Its table is the
// first ten slots of every kernel object's table; an object may carry more
// than one interface (a gate's control interface beside the gate), and every
// interface reaches its object's type, mapping list and handlers.

#include "kern/kobject_type.h"
#include "types/types.h"

class Kobject_dbg;
class Kobject_mappable;
class Reap_list;
class Task;

class Kobject_iface
{
public:
  // Slot 0: the most-derived class's descriptor and object.
  virtual Kobject_dynamic_type dynamic_type() = 0;
  // Slot 1: whether the object belongs to space, so that a message carries
  // local_id instead of a capability.
  virtual bool is_local_to(Task const *space) const { return false; }
  // Slot 2: the id delivered in place of a local capability, ~0 for none.
  virtual Mword local_id() const { return ~Mword(0); }
  // Slot 3: the first step of deletion; puts the object on reap.
  virtual void initiate_deletion(Reap_list *reap) = 0;
  // Slot 4: the list of capabilities that name the object, its count and lock.
  virtual Kobject_mappable *map_root() = 0;
  // Slots 5 and 6.
  virtual ~Kobject_iface() = default;
  // Slot 7: the object's registry record.
  virtual Kobject_dbg *debug_record() = 0;
  // Slot 8: the system-call handler. flags is the low byte of the selector,
  // rights the capability's two operation rights, frame the entry frame's
  // words (the reply tag goes into word 0), utcb the caller's UTCB as words.
  virtual void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) = 0;
  // Slot 9: the interface a mapped capability gets when the map withholds
  // some of rights bits 4 to 7 of the source (removed = the bits withheld).
  virtual Kobject_iface *downgrade(Unsigned8 removed) { return this; }

  // The class's descriptor: one base, the root.
  static Kobject_type_desc const type_desc;
};

// The T that p is part of, found through p's dynamic type; null when the
// object contains no T at p.
template<typename T>
T *kobject_cast(Kobject_iface *p)
{
  if (!p)
    return nullptr;

  Kobject_dynamic_type const t = p->dynamic_type();
  char *const at = reinterpret_cast<char *>(p);
  char *const start = static_cast<char *>(t.start);
  if (t.desc == &T::type_desc)
    return reinterpret_cast<T *>(start);

  Unsigned32 offset;
  if (!kobject_cast(t.desc, &T::type_desc, Unsigned32(at - start), &offset))
    return nullptr;
  return reinterpret_cast<T *>(at - offset);
}
