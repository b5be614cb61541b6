#pragma once
// The mapping database: for every physical page frame, who has it mapped and
// from whom. Each frame has a tree whose root is the root pager (the owner of
// all physical memory); mapping a page on adds a child, granting moves a node
// to another space, flushing removes a subtree. Page sizes live in nested
// levels, so a superpage and the small pages mapped out of it are found from
// one frame number.

#include "types/static_object.h"
#include "types/types.h"
#include "kern/mapping_tree.h"

class Frame_path;
class Mapdb_env;
class Mem_space;
class Treemap;
struct Treemap_slot;

class Mapdb final
{
public:
  enum : unsigned
  {
    Max_num_page_sizes = 7,
  };

  // The result of a lookup: the mapping (the null iterator for the root), the
  // treemap that holds its frame, and the frame, locked while named here.
  struct Frame
  {
    Mapping_tree::Iterator m = Mapping_tree::null_iterator();
    Treemap *treemap = nullptr;
    Treemap_slot *frame = nullptr;
    // The lookup took the frame lock. Not when the caller held it already
    // (or locks were off): that lock stays with its outer holder.
    bool lock_taken = false;

    // True when both results are under the same frame lock.
    bool same_lock(Frame const &o) const { return frame == o.frame; }
    // Releases the frame lock if the lookup took it, and forgets the frame.
    void clear();
  };

  // The database with levels of the given page orders (largest first), its
  // top level charged to owner, the root pager's space.
  Mapdb(Mem_space *owner, Mword const *page_orders, unsigned count);

  // The top-level treemap.
  Treemap *treemap() const { return _treemap.get(); }

  // True for frame numbers the database covers (the 32-bit physical space).
  bool valid_address(Mword pfn) const { return pfn < _pfn_end; }

  static bool lookup(Treemap *t, Mword key, Mem_space *space, Mword va, Frame *out);
  // The same through a path that keeps the frames on the way locked for
  // the next lookup of a run (see Frame_path).
  static bool lookup(Treemap *t, Mword key, Mem_space *space, Mword va, Frame_path *path,
                     Frame *out);

  static Mapping *insert(Treemap *t, Treemap_slot *f, Mapping_tree::Iterator parent,
                         Mem_space *pspace, Mword pva, Mem_space *space, Mword va,
                         Mword key, Mword size);

  static bool grant(Treemap *t, Treemap_slot *f, Mapping_tree::Iterator m,
                    Mem_space *new_space, Mword new_va);

  // Removes the subtree below m (and m itself with me_too); of m's smaller
  // children only those in [begin, end) pages from m's start.
  static void flush(Treemap *t, Treemap_slot *f, Mapping_tree::Iterator m, bool me_too,
                    Mword begin, Mword end);

  // Finds the source and the destination mapping, each frame locked once:
  // -1 one of them is missing (nothing stays locked), 0 the destination is a
  // direct child of the source, 1 it is unrelated or a deeper descendant,
  // 2 it is the source itself or one of its ancestors.
  static int find_src_and_dst(Treemap *t, Mem_space *src, Mword src_key, Mword src_va,
                              Mem_space *dst, Mword dst_key, Mword dst_va,
                              Frame *src_frame, Frame *dst_frame);

private:
  // Holds the top level; get() names it as the construction check does.
  class Top final
  {
  public:
    explicit Top(Treemap *t) : _t(t) {}
    Treemap *get() const { return _t; }

  private:
    Treemap *_t;
  };

  Mword _page_orders[Max_num_page_sizes];
  Top _treemap;
  Mword _pfn_end;  // past the last frame number the top level covers
};

// Derives the database levels from the registered page sizes (address bits,
// largest first) and prints each; returns the number of levels and stores
// their page orders (in 4-KB pages) in orders.
unsigned mapdb_levels(unsigned const *page_size_bits, unsigned count, Mword *orders);

// Builds the kernel's one database at boot: derives the levels from the
// registered page sizes (in address bits, largest first), prints each, and
// charges the top level to the root pager's space owner.
void init_mapdb_mem(Mapdb_env *env, Mem_space *owner, unsigned const *page_size_bits,
                    unsigned count);

// The kernel's database, constructed by init_mapdb_mem; inline, as every
// map and unmap starts from it.
extern Static_object<Mapdb> the_mapdb;
inline Mapdb *mapdb() { return the_mapdb.get(); }
// Whether mapdb() exists yet (the debugger may ask before the boot built it).
bool mapdb_ready();
