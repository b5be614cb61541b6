/*
 * Keeps a circular, doubly linked list of object records around a bare head node, plus the chain
 * of debugger extensions on each record. Constructing a record appends it under the registry lock,
 * and remove unlinks it under the same lock. Lookups walk from the head without locking and return
 * the head itself for "not found", so callers compare against head() rather than null.
 */
#include "kern/kobject_dbg.h"

#include "kern/cpu_lock.h"
#include "kern/spin_lock.h"

namespace {

// Linked to itself from the start: objects built before the init table ran
// find a list to join.
Kobject_registry_node list_head = { &list_head, &list_head };
Unsigned32 next_id;
Spin_lock_byte registry_lock;

// Holds the registry lock with interrupts masked.
class Registry_guard final
{
public:
  // Members are built in declaration order, so interrupts are masked before the lock is taken and
  // restored after it is released.
  Registry_guard() : _spin(registry_lock) {}
  Registry_guard(Registry_guard const &) = delete;
  Registry_guard &operator=(Registry_guard const &) = delete;

private:
  Cpu_lock_guard _irqs_off;
  Spin_lock_guard _spin;
};

Kobject_dbg *record_of(Kobject_registry_node *n) { return static_cast<Kobject_dbg *>(n); }

}

Kobject_dbg::Kobject_dbg() : Kobject_registry_node { nullptr, nullptr }, debug_extensions(nullptr), debug_id(0)
{
  Kobject_registry::add(this);
}

void Kobject_registry::init()
{
  list_head.registry_next = list_head.registry_prev = &list_head;
  next_id = 0;
  registry_lock.init();
}

void Kobject_registry::add(Kobject_dbg *r)
{
  Registry_guard g;
  // Ids follow creation order and are never reused.
  r->debug_id = next_id++;
  // Inserting before the head appends at the tail, so the list stays sorted by debug id.
  r->registry_prev = list_head.registry_prev;
  r->registry_next = &list_head;
  list_head.registry_prev->registry_next = r;
  list_head.registry_prev = r;
}

void Kobject_registry::remove(Kobject_dbg *r)
{
  Registry_guard g;
  r->registry_prev->registry_next = r->registry_next;
  r->registry_next->registry_prev = r->registry_prev;
  r->registry_next = nullptr;
}

Kobject_registry_node *Kobject_registry::find_node(void const *addr)
{
  char const *const a = static_cast<char const *>(addr);
  for (Kobject_registry_node *n = list_head.registry_next; n != &list_head; n = n->registry_next)
    {
      Kobject_dynamic_type const t = record_of(n)->dynamic_type();
      char const *const start = static_cast<char const *>(t.start);
      // The end is exclusive: an object of size 0x40 at 0x1000 matches 0x103f but not 0x1040.
      if (a >= start && Mword(a - start) < t.desc->size)
        return n;
    }
  return &list_head;
}

Signed32 Kobject_registry::id_of(void const *addr)
{
  Kobject_registry_node *const n = find_node(addr);
  return n == &list_head ? -1 : Signed32(record_of(n)->debug_id);
}

Kobject_registry_node *Kobject_registry::find_by_id(Mword id)
{
  for (Kobject_registry_node *n = list_head.registry_next; n != &list_head; n = n->registry_next)
    if (record_of(n)->debug_id == id)
      return n;
  return &list_head;
}

Kobject_registry_node *Kobject_registry::head() { return &list_head; }

void Kobject_extension::link(Kobject_dbg *owner)
{
  next = owner->debug_extensions;
  // pprev holds the address of whichever pointer refers to this record, so unlinking needs no
  // special case for the first one.
  pprev = &owner->debug_extensions;
  if (next)
    next->pprev = &next;
  owner->debug_extensions = this;
}

void Kobject_extension::unlink()
{
  if (!pprev)
    return;
  *pprev = next;
  if (next)
    next->pprev = pprev;
  // A null pprev marks the record as unlinked and makes a second unlink do nothing.
  pprev = nullptr;
}
