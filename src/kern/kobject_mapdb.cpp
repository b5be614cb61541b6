/*
 * Keeps capability entries on an intrusive doubly linked list beside a count of the counted ones,
 * and empties the list once the last counted entry goes. Each link's prev holds the address of the
 * pointer that leads to it, so unlinking and moving treat the head like any other entry.
 */
#include "kern/kobject_mapdb.h"

void Kobject_mappable::insert(Entry *e)
{
  e->link.next = mapping_root;
  e->link.prev = &mapping_root;
  if (mapping_root)
    mapping_root->prev = &e->link.next;
  mapping_root = &e->link;
  if (e->counted())
    ++cap_ref_count;
}

void Kobject_mappable::unlink(Entry *e)
{
  *e->link.prev = e->link.next;
  if (e->link.next)
    e->link.next->prev = e->link.prev;
  e->link.next = nullptr;
  e->link.prev = nullptr;
  e->clear();
}

void Kobject_mappable::remove_all()
{
  for (Entry::Link *l = mapping_root; l;)
    {
      Entry::Link *const next = l->next;
      l->next = nullptr;
      l->prev = nullptr;
      Entry::of(l)->clear();
      l = next;
    }
  mapping_root = nullptr;
  // Nothing names the object any more, so nothing is counted; a control
  // request may have lowered the count below the counted entries before.
  cap_ref_count = 0;
}

bool Kobject_mappable::remove(Entry *e, bool delete_all)
{
  if (delete_all && (e->rights_byte & Cap_delete))
    remove_all();
  else if (e->counted() && cap_ref_count <= 1)
    // Its last counted capability takes the uncounted ones with it.
    remove_all();
  else
    {
      // The bit is read before unlink empties the entry.
      if (e->counted())
        --cap_ref_count;
      unlink(e);
    }
  return no_mappings();
}

bool Kobject_mappable::move(Entry *from, Entry *to, bool from_counted)
{
  to->link = from->link;
  *to->link.prev = &to->link;
  if (to->link.next)
    to->link.next->prev = &to->link.next;
  from->link.next = nullptr;
  from->link.prev = nullptr;
  from->clear();

  // With two counted entries the count falls to 1; with one, remove_all empties to as well,
  // although it was just linked.
  if (from_counted && !to->counted())
    {
      if (cap_ref_count <= 1)
        remove_all();
      else
        --cap_ref_count;
    }
  return no_mappings();
}

bool Kobject_mappable::recount(Entry *e, bool was_counted)
{
  // e is still on the list, so an unchanged bit cannot have emptied it.
  if (was_counted == e->counted())
    return false;

  if (e->counted())
    ++cap_ref_count;
  else if (cap_ref_count <= 1)
    remove_all();
  else
    --cap_ref_count;
  return no_mappings();
}
