#pragma once
// The registry record of a kernel object: its place in the global list of
// all objects and the debug id the list hands out, for the kernel debugger
// and the trace printers. The debugger hangs its own records (a name given
// to the object) on debug_extensions.

#include "kern/kobject_type.h"
#include "types/types.h"

class Kobject_dbg;

// A record the debugger attaches to an object (a name given to it, say).
// The records of an object form a doubly linked list; the deleting
// destructor (slot 1) unlinks the record, so the object's destructor
// deletes them one by one.
class Kobject_extension
{
public:
  virtual ~Kobject_extension() { unlink(); }
  // Slot 2: the kind of record, the address of its class's name.
  virtual char const *type_tag() const = 0;

  // Enters the record at the head of owner's list.
  void link(Kobject_dbg *owner);

  Kobject_extension *next = nullptr;
  Kobject_extension **pprev = nullptr;

private:
  void unlink();
};

// The links of the registry list; the list head is a bare node.
struct Kobject_registry_node
{
  Kobject_registry_node *registry_next;
  Kobject_registry_node *registry_prev;
};

class Kobject_dbg : public Kobject_registry_node
{
public:
  // Entered in the registry with the next debug id.
  Kobject_dbg();

  // Slot 0: the same answer as slot 0 of the object's interface table.
  virtual Kobject_dynamic_type dynamic_type() = 0;
  // Slots 1 and 2; the object's destructor has unlinked the record.
  virtual ~Kobject_dbg() = default;

  Kobject_extension *debug_extensions;
  Unsigned32 debug_id;
};

class Kobject_registry final
{
public:
  // Init table, before any object exists: the empty list.
  static void init();

  // Gives r the next debug id and appends it.
  static void add(Kobject_dbg *r);
  // Unlinks r.
  static void remove(Kobject_dbg *r);

  // The record of the object whose memory holds addr, or the head when
  // none does. Takes no lock: for the debugger only.
  static Kobject_registry_node *find_node(void const *addr);
  // The debug id of the object whose memory holds addr, or -1.
  static Signed32 id_of(void const *addr);
  // The record with debug id id, or the head when none has it. No lock.
  static Kobject_registry_node *find_by_id(Mword id);
  // The list's head, which the lookups answer when they find nothing.
  static Kobject_registry_node *head();
};

static_assert(sizeof(Kobject_dbg) == 5 * sizeof(Mword), "the registry record is five words");
