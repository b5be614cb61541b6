#pragma once
// The mapping tree of one frame: a singly linked list of nodes in pre-order,
// where a node's parent is the nearest earlier node of smaller depth and the
// implicit root (the root pager) has depth -1. A position in the list is an
// iterator, the address of the link word that points to the node.

#include "kern/mapdb_env.h"
#include "kern/mapping.h"

class Ram_quota;

class Mapping_tree final
{
public:
  typedef Mapping **Iterator;

  // The iterator of failed operations; in a lookup result it names the root.
  static Iterator null_iterator() { return &_null_node; }

  // Links a new zeroed node after the iterator's node (at the head when it
  // names the root), charged to q; the null iterator when memory fails.
  static Iterator insert_after(Mapping **list, Ram_quota *q, Iterator it);

  // Links a new child of parent (null node: the root) directly after it, or
  // after the sub-treemap node that follows it; charged to q. The null
  // iterator when the parent is at the maximum depth or memory fails.
  static Iterator insert_child(Mapping **list, Ram_quota *q, Iterator parent);

  // Unlinks and frees the iterator's node, releasing its charge from q; the
  // iterator then names the following node.
  static Iterator erase(Ram_quota *q, Iterator it);

  // Frees every node: a mapping's charge goes back to its space, a
  // sub-treemap node's to owner. Sub-treemaps themselves must be gone already.
  static void clear(Mapping **list, Mem_space *owner);

  // The quota of a space; inline, as every new node of a map asks.
  static Ram_quota *quota(Mem_space *space) { return Mapdb_env::get()->quota(space); }

private:
  static Mapping *_null_node;
};
