#pragma once
// One node of a frame's mapping tree (three words): a mapping of a space at a
// depth below the frame's root, or a sub-treemap node that holds the smaller
// pages mapped out of the mapping before it.

#include "types/types.h"

class Mem_space;
class Treemap;

class Mapping final
{
public:
  enum : Mword
  {
    Depth_mask = 0xff,  // bits 0-7 of the data word: the depth
    Page_shift = 8,     // bits 8-31: the virtual position in level pages
    Max_depth = 255,
  };

  // The link word to the next node: a node's address is its successor's link.
  Mapping **link() { return &_next; }
  Mapping *next() const { return _next; }

  // A sub-treemap node has no space.
  bool is_subtree() const { return !_space; }
  Treemap *subtree() const { return reinterpret_cast<Treemap *>(_data); }
  void set_subtree(Treemap *t) { _space = nullptr; _data = reinterpret_cast<Mword>(t); }

  Mem_space *space() const { return _space; }
  unsigned depth() const { return _data & Depth_mask; }
  // The virtual page number divided by the page size of the node's level.
  Mword page() const { return _data >> Page_shift; }
  void set_depth(unsigned depth) { _data = depth; }
  void set_mapping(Mem_space *space, unsigned depth, Mword page)
  {
    _space = space;
    _data = depth | (page << Page_shift);
  }

private:
  Mapping *_next = nullptr;
  Mem_space *_space = nullptr;
  Mword _data = 0;
};

static_assert(sizeof(Mapping) == 3 * sizeof(Mword), "a mapping node is three words");
