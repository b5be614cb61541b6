#pragma once
// One level of the mapping database: an array of frames of one page size,
// each with its mapping tree and its lock. A frame's tree may hold
// sub-treemaps, the next smaller level, for the small pages mapped out of a
// mapping (or out of the root) at that frame.

#include "kern/assert.h"
#include "kern/mapdb.h"
#include "kern/mapping_tree.h"
#include "kern/switch_lock.h"

class Mem_space;

// One frame: the head of its tree and the lock over everything reachable from it.
struct Treemap_slot final
{
  Mapping *head;
  Switch_lock lock;

  // Takes the frame lock, which is never invalidated; true when this call
  // took it and must release it. Inline, as every level of a lookup or
  // insert takes one.
  bool acquire()
  {
    Switch_lock::Status const s = lock.lock();
    assert(s != Switch_lock::Invalid);
    return s == Switch_lock::Locked;
  }
  // Releases the frame lock if acquire() returned true.
  void release(bool taken)
  {
    if (taken)
      lock.unlock();
  }

  bool has_mappings() const { return head; }
  // Frees every node of the tree and every sub-treemap in it, each charge
  // back to its payer; owner pays for stray sub-treemap nodes.
  void free_all(Mem_space *owner);
};

// The frames a run of lookups keeps locked from one page to the next: the
// chain from the top level down to the frame of the last mapping found.
// A lookup through it takes only the locks of the frames its predecessor
// did not pass, so that the pages of a run below the same larger frames
// take those locks once. It only ever holds one chain, taken top-down, as
// a lookup does; whoever holds one must not start another lookup or a
// joint lookup beside it.
//
// The next page's mapping is mostly in the treemap where the last one
// was: a lookup looks there first, while the path still holds the frames
// above it. A space has one mapping of a page, so what it finds there is
// what the whole walk would find.
class Frame_path final
{
public:
  Frame_path() = default;
  Frame_path(Frame_path const &) = delete;
  Frame_path &operator=(Frame_path const &) = delete;
  ~Frame_path() { release(); }

  // Lets go of every frame, the deepest first.
  void release() { release_from(0); }

private:
  friend class Treemap;

  // Holds f at level (0 is the top); what was held there or below before,
  // when it is another frame, goes first.
  void hold(unsigned level, Treemap_slot *f)
  {
    if (level < _count && _frame[level] == f)
      return;
    release_from(level);
    _frame[level] = f;
    _taken[level] = f->acquire();
    _count = level + 1;
  }
  // Lets go of the frames at level and below.
  // The frames above the hint's treemap go too: it is no longer reached.
  void release_from(unsigned level)
  {
    unsigned i = _count;
    if (i <= level)
      return;
    if (level < _hint_level)
      _hint = nullptr;
    _count = level;
    while (i-- > level)
      _frame[i]->release(_taken[i]);
  }
  // The last mapping was found in t, a treemap at level, for key.
  void found(Treemap *t, unsigned level)
  {
    _hint = t;
    _hint_level = level;
  }

  Treemap_slot *_frame[Mapdb::Max_num_page_sizes];
  bool _taken[Mapdb::Max_num_page_sizes];
  unsigned _count = 0;
  Treemap *_hint = nullptr;  // the treemap of the last mapping found
  unsigned _hint_level;      // with _hint: its level
  Mword _hint_key;           // with _hint: the frame number that lookup was for
};

class Treemap final
{
public:
  // A treemap over 2^order pages whose frames have the first of shifts as
  // order; charged to owner. Null when the quota or memory refuses.
  static Treemap *create(Mword order, Mem_space *owner, Mword page_offset,
                         Mword const *sub_shifts, Mword sub_shifts_num);

  // Destroys t with everything below it and releases its charge.
  static void destroy(Treemap *t);

  // Destroys a frame array of count frames: every tree in it, its
  // sub-treemaps and their charges, then the array itself.
  static void free_frames(Treemap_slot *frames, Mword count, Mem_space *owner);

  // The bytes charged to the owner for this treemap and for what it owns
  // below it: the sub-treemaps heading its frames and their nodes.
  Mword quota_size() const;

  // Gives this treemap and the sub-treemaps it owns to new_owner, whose
  // virtual position of the first page is page_offset.
  void set_owner(Mem_space *new_owner, Mword page_offset);

  // Removes, from it on, the mappings deeper than start_depth (the subtree
  // being flushed) with their sub-treemaps. Of the own sub-treemap of a
  // mapping that stays (keep_own), only the part in [begin, end) pages goes.
  void flush(Mapping_tree::Iterator it, int start_depth, bool keep_own,
             Mword begin, Mword end);

  // Finds the mapping of space at virtual page va for key; the root pager's
  // space finds the root. On success out names it and its frame is locked.
  // root_child tells whether the mapping is a direct child of the root of
  // key's frame at this level.
  bool lookup(Mword key, Mem_space *search_space, Mword va, Mapdb::Frame *out,
              bool *root_child = nullptr);

  // The same through path, which keeps the frames from the top down to
  // the one of the mapping found locked (out does not own that lock); on
  // failure the path holds nothing. The root pager's space finds the root
  // as lookup_root does, outside the path, which it empties first.
  bool lookup(Mword key, Mem_space *search_space, Mword va, Frame_path *path,
              Mapdb::Frame *out);
  // The two lookups for a space the caller knows is not the root pager's,
  // which need not ask the environment about it: a map or unmap asks once.
  bool lookup_task(Mword key, Mem_space *search_space, Mword va, Mapdb::Frame *out)
  {
    return lookup_mapping<false>(key, search_space, va, out, nullptr);
  }
  bool lookup_task(Mword key, Mem_space *search_space, Mword va, Frame_path *path,
                   Mapdb::Frame *out);

  // What lookup finds for the root pager's space root: the root of key's
  // frame, which out names, locked. Inline: a root pager's page fault
  // starts here.
  void lookup_root(Mword key, Mem_space *root, Mapdb::Frame *out)
  {
    assert_text(_owner_id == root, "_owner_id == search_space");
    Treemap_slot *const f = frame(trunc_to_page(key));
    bool const taken = f->acquire();
    *out = Mapdb::Frame { Mapping_tree::null_iterator(), this, f, taken };
  }

  // Adds a mapping of space at va of size pages for key below parent (in
  // frame f of this level), creating the sub-treemaps a smaller size needs,
  // which pspace (the parent's space, at virtual page pva) pays for.
  Mapping *insert(Treemap_slot *f, Mapping_tree::Iterator parent, Mem_space *pspace,
                  Mword pva, Mem_space *space, Mword va, Mword key, Mword size);

  // The same for a mapping as large as this level's frames, charged to q,
  // space's quota: a new node straight below parent, as the pages of a run
  // add theirs with the quota asked for once. Inline: a map's every new
  // page ends here.
  Mapping *add_child(Treemap_slot *f, Mapping_tree::Iterator parent, Mem_space *space,
                     Ram_quota *q, Mword va)
  {
    Mapping *const n = *Mapping_tree::insert_child(&f->head, q, parent);
    if (n)
      n->set_mapping(space, n->depth(), va >> _page_shift);
    return n;
  }

  // The same for one smallest page as a direct child of the root: the
  // sub-treemaps that exist are descended in one pass, each frame on the
  // way locked until the node is in; from the first level without one on,
  // insert() builds the rest. space must not be the root pager's.
  Mapping *insert_root_page(Treemap_slot *f, Mem_space *space, Mword va, Mword key);

  // Moves the mapping at it to new_space at new_va with every charge it owns.
  bool grant(Mapping_tree::Iterator it, Mem_space *new_space, Mword new_va);

  // The joint lookup of a source and a destination mapping; see Mapdb.
  int find_src_and_dst(Mem_space *src, Mword src_key, Mword src_va, Mem_space *dst,
                       Mword dst_key, Mword dst_va, Mapdb::Frame *src_frame,
                       Mapdb::Frame *dst_frame);

  // The frame with index key (assertion on a bad index). Inline: every
  // level of an insert or lookup asks.
  Treemap_slot *frame(Mword key)
  {
    assert(key < _key_end);
    return &_physframe[key];
  }

  Mword key_end() const { return _key_end; }
  Mem_space *owner() const { return _owner_id; }
  Mword page_offset() const { return _page_offset; }
  Mword page_shift() const { return _page_shift; }
  Mword const *sub_shifts() const { return _sub_shifts; }
  Mword sub_shifts_num() const { return _sub_shifts_num; }

  // Frame index of a key (a page number relative to this level's start).
  Mword trunc_to_page(Mword key) const { return key >> _page_shift; }
  // The key relative to its frame's start.
  Mword offset_in_frame(Mword key) const { return key & (pages_per_frame() - 1); }
  Mword pages_per_frame() const { return Mword(1) << _page_shift; }
  // Pages covered by the whole level.
  Mword pages() const { return _key_end << _page_shift; }

  // The bytes charged for a treemap of count frames.
  static Mword charge_bytes(Mword count);

private:
  Treemap(Mword key_end, Mem_space *owner, Mword page_offset, Mword page_shift,
          Treemap_slot *frames, Mword const *sub_shifts, Mword sub_shifts_num);

  static Mword frames_bytes(Mword count);
  template <bool Tell>
  bool lookup_mapping(Mword key, Mem_space *search_space, Mword va, Mapdb::Frame *out,
                      bool *root_child);
  template <bool Tell>
  bool lookup_leaf(Mword key, Mem_space *search_space, Mword va, Mapdb::Frame *out,
                   bool *root_child);
  bool lookup_below(unsigned level, Mword key, Mem_space *search_space, Mword va,
                    Frame_path *path, Mapdb::Frame *out);
  bool lookup_leaf(unsigned level, Mword key, Mem_space *search_space, Mword va,
                   Frame_path *path, Mapdb::Frame *out);
  // lookup_below, at the smallest level (pages of 4 KiB) by the walk
  // that level allows.
  bool lookup_at(unsigned level, Mword key, Mem_space *search_space, Mword va, Frame_path *path,
                 Mapdb::Frame *out)
  {
    return _sub_shifts_num ? lookup_below(level, key, search_space, va, path, out)
                           : lookup_leaf(level, key, search_space, va, path, out);
  }
  Mapping *add_child(Treemap_slot *f, Mapping_tree::Iterator parent, Mem_space *space, Mword va);
  void flush_range(Mword begin, Mword end);
  int find_in_frame(Treemap_slot *f, bool taken, Mem_space *src, Mword src_key, Mword src_va,
                    Mem_space *dst, Mword dst_key, Mword dst_va, Mapdb::Frame *src_frame,
                    Mapdb::Frame *dst_frame);

  Mword _key_end;
  Mem_space *_owner_id;
  Mword _page_offset;
  Mword _page_shift;
  Treemap_slot *_physframe;
  Mword const *_sub_shifts;
  Mword _sub_shifts_num;
};
