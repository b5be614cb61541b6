#pragma once
// A map of the physical address space: non-overlapping regions in an AVL
// tree ordered by address, each naming the owner and the rights of its
// pages. Every change goes through the operations here; each either is made
// whole or leaves the map as it was.

#include "q7/re/util/avl_tree.h"

#include "mem_region.h"

namespace Q7 {
class Out_stream;
}

namespace Varda0 {

class Node_slab;
class Page_pool;

struct Region_node : cxx::Avl_tree_node
{
  Mem_region region;
};

static_assert(sizeof(Region_node) == 24, "the slab's node size");

struct Region_key
{
  using Key_type = Mem_region;
  static Mem_region const &key_of(Region_node const *n) { return n->region; }
};

class Mem_map
{
public:
  enum : q7_umword_t { No_address = Addr_max };

  explicit Mem_map(Node_slab &slab) : _slab(slab) {}

  // The region that holds all of range's pages; with allow_overlap any
  // region that overlaps them.
  Region_node *find_region(Mem_region const &range, bool allow_overlap) const;

  // Stores q, merged with the neighbours of the same owner and rights; an
  // owner-2 region is not stored (its range is simply not in the map).
  // False when no node could be had.
  bool insert_region(Mem_region q);
  // q replaces everything it overlaps.
  bool add_region(Mem_region q);
  // Gives q, a range inside r's region, to q's owner with q's rights.
  // Refused for a region of another owner.
  bool set_owner(Region_node *r, Mem_region q);
  // Gives q's range, which may span regions, to q's owner; refused, with
  // nothing changed, when part of it belongs to another owner.
  bool reserve_range(Mem_region q);
  // q's range from one free or own region: the start, or No_address. The
  // rights the owner holds afterwards go to *rights: an own region keeps
  // its rights, free memory gets q's.
  q7_umword_t alloc_range(Mem_region q, unsigned *rights);
  // One page for p's owner when the region holding it has every right p
  // asks for; the region's rights go to *rights.
  bool alloc_page_for_owner(Mem_region p, unsigned *rights);
  // The lowest free block of size bytes (a power of two) aligned to its
  // size, given to owner with every right; its address or No_address.
  q7_umword_t alloc_aligned(q7_umword_t size, unsigned owner);

  // Every region in address order, one per line.
  void dump(Q7::Out_stream &s) const;

  // The first region (in ascending or descending address order) for which
  // f answers true, or null.
  template<typename F>
  Region_node *find_first(F &&f) const
  {
    return _tree.find_first([&f](Region_node *n) { return f(n->region); });
  }
  template<typename F>
  Region_node *find_last(F &&f) const
  {
    return _tree.find_last([&f](Region_node *n) { return f(n->region); });
  }

private:
  // The map is inconsistent: its dump, then the fatal-error exit naming
  // the line of the operation that found it so.
  [[noreturn]] void bug(unsigned line) const;
  void remove_node(Region_node *n, unsigned line);
  bool reserve_nodes();

  cxx::Avl_tree<Region_node, Region_key> _tree;
  Node_slab &_slab;
};

// Takes the last page of the highest free RAM region into the pool.
bool morecore(Mem_map &ram, Page_pool &pool);

}
