#pragma once
// Revoking rights from what was mapped on out of a mapping: the walkers
// shared by the memory map (which clears a target before it maps over it)
// and the memory unmap.

#include "kern/mapping_tree.h"

class Tlb_flush_record;

// What a walk revokes and what it collected.
struct Unmap_ctx
{
  Mword rights;            // the rights taken away (read: the whole mapping)
  bool full;               // rights include read: the entries go
  Tlb_flush_record *tlb;   // every changed space is entered here
  Mword result;            // OR of the page-table deletes' values
};

// Revokes ctx's rights from every mapping from it on whose depth is at least
// min_depth, and from everything in the sub-treemaps met on the way. order
// is the page order (in 4-KiB pages) of the level whose frame holds the list.
void unmap_children(unsigned min_depth, Mapping_tree::Iterator it, Mword order, Unmap_ctx *ctx);

// Like unmap_children, but when the first node is a sub-treemap (the smaller
// children of the mapping before it) only its frames that meet [begin, end)
// virtual pages are walked, each with the same range.
void unmap_children_range(unsigned min_depth, Mapping_tree::Iterator it, Mword order,
                          Mword begin, Mword end, Unmap_ctx *ctx);
