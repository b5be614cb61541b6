#include "kern/mapping_tree.h"

#include "kern/assert.h"
#include "kern/mapdb_env.h"
#include "kern/ram_quota.h"
#include "types/placement_new.h"

Mapping *Mapping_tree::_null_node;
Mapdb_env *Mapdb_env::_env;

// Charges q for a node, then takes it from the slab; null when either
// refuses. Inline: every new node of a map comes here.
[[gnu::always_inline]] static inline Mapping *new_node(Ram_quota *q)
{
  if (!q->alloc(sizeof(Mapping)))
    return nullptr;

  void *const mem = Mapdb_env::get()->alloc_mapping();
  if (!mem)
    {
      q->free(sizeof(Mapping));
      return nullptr;
    }
  return new (mem) Mapping();
}

// Links a fresh node at the link word pos; returns its iterator or the
// null iterator. Inline, as new_node.
[[gnu::always_inline]] static inline Mapping_tree::Iterator link_new_node(Ram_quota *q,
                                                                        Mapping **pos)
{
  Mapping *const n = new_node(q);
  if (!n)
    return Mapping_tree::null_iterator();

  *n->link() = *pos;
  *pos = n;
  return pos;
}

// Links a new zeroed node after the iterator's node, or at the head for the root.
Mapping_tree::Iterator Mapping_tree::insert_after(Mapping **list, Ram_quota *q, Iterator it)
{
  return link_new_node(q, *it ? (*it)->link() : list);
}

// Links a new child of the parent after the parent and its own sub-treemap node.
Mapping_tree::Iterator Mapping_tree::insert_child(Mapping **list, Ram_quota *q, Iterator parent)
{
  Mapping *const p = *parent;
  if (p && p->depth() >= Mapping::Max_depth)
    return null_iterator();

  Mapping **pos = p ? p->link() : list;
  if (*pos && (*pos)->is_subtree())
    pos = (*pos)->link();

  Iterator const it = link_new_node(q, pos);
  if (*it)
    (*it)->set_depth(p ? p->depth() + 1 : 0);
  return it;
}

// Unlinks and frees the node; the iterator then names its successor.
Mapping_tree::Iterator Mapping_tree::erase(Ram_quota *q, Iterator it)
{
  Mapping *const n = *it;
  *it = n->next();
  n->~Mapping();
  Mapdb_env::get()->free_mapping(n);
  q->free(sizeof(Mapping));
  return it;
}

// Frees every node of the list and returns each charge to its payer.
void Mapping_tree::clear(Mapping **list, Mem_space *owner)
{
  while (*list)
    {
      Mapping *const n = *list;
      Ram_quota *const q = quota(n->is_subtree() ? owner : n->space());
      assert(q);
      erase(q, list);
    }
}
