#include "kern/treemap.h"

#include "kern/assert.h"
#include "kern/mapdb_env.h"

namespace {

// How far the joint lookup of a source and a destination got in one frame.
enum Progress
{
  Search_both,  // neither found yet
  Src_here,     // the source is at this level (or is the root)
  Dst_here,     // the destination is at this level
  Src_below,    // the source is in a sub-treemap met earlier in this frame
  Dst_below,    // the destination is in a sub-treemap met earlier in this frame
};

}

// Looks both mappings up in different frames of this level, the frame of
// lower address first: every joint lookup takes its locks in that one
// order, so two crossing map operations cannot wait for each other.
static int find_apart(Treemap *t, Mem_space *src, Mword src_key, Mword src_va,
                      Mem_space *dst, Mword dst_key, Mword dst_va,
                      Mapdb::Frame *src_frame, Mapdb::Frame *dst_frame)
{
  bool found_src, found_dst;
  if (t->trunc_to_page(src_key) < t->trunc_to_page(dst_key))
    {
      found_src = t->lookup(src_key, src, src_va, src_frame);
      found_dst = t->lookup(dst_key, dst, dst_va, dst_frame);
    }
  else
    {
      found_dst = t->lookup(dst_key, dst, dst_va, dst_frame);
      found_src = t->lookup(src_key, src, src_va, src_frame);
    }
  return found_src && found_dst ? 1 : -1;
}

// The joint lookup at this level. -1 leaves a mapping that was found named
// (and its frame locked), so that a level above can finish the search in
// the rest of its frame; the outermost call releases it.
int Treemap::find_src_and_dst(Mem_space *src, Mword src_key, Mword src_va, Mem_space *dst,
                              Mword dst_key, Mword dst_va, Mapdb::Frame *src_frame,
                              Mapdb::Frame *dst_frame)
{
  Mword const src_k = trunc_to_page(src_key);
  Mword const dst_k = trunc_to_page(dst_key);
  assert(src_k < _key_end);
  assert(dst_k < _key_end);
  if (src_k != dst_k)
    return find_apart(this, src, src_key, src_va, dst, dst_key, dst_va, src_frame, dst_frame);

  Treemap_slot *const f = &_physframe[src_k];
  bool const taken = f->acquire();
  int const r = find_in_frame(f, taken, src, src_key, src_va, dst, dst_key, dst_va, src_frame,
                              dst_frame);
  if (src_frame->frame != f && dst_frame->frame != f)
    f->release(taken);
  return r;
}

// Whether node n is the mapping of space at virtual page va at this level.
static bool is_mapping_of(Mapping const *n, Mem_space *space, Mword va, Mword page_shift)
{
  return n->space() == space && n->page() == (va >> page_shift);
}

// Walks frame f once for both mappings (its lock is held; taken: the
// caller's acquire took it, which the results naming f inherit, both of them
// when they share f, whose lock is released once). The relation of the two
// is decided by depths: a node's subtree ends at the next mapping that is
// not deeper, and a sub-treemap directly after a mapping (or heading the
// list, for the root) holds that mapping's smaller children.
int Treemap::find_in_frame(Treemap_slot *f, bool taken, Mem_space *src, Mword src_key,
                           Mword src_va, Mem_space *dst, Mword dst_key, Mword dst_va,
                           Mapdb::Frame *src_frame, Mapdb::Frame *dst_frame)
{
  Mword const src_rel = offset_in_frame(src_key);
  Mword const dst_rel = offset_in_frame(dst_key);
  Progress progress = Search_both;
  int found_depth = -1;  // depth of the mapping found at this level
  bool inside = true;    // still within the subtree of the mapping found
  bool own = true;       // the next node directly follows the mapping found

  if (Mapdb_env::get()->is_varda0(src))
    {
      assert(src == _owner_id);
      *src_frame = Mapdb::Frame { Mapping_tree::null_iterator(), this, f, taken };
      progress = Src_here;
    }

  for (Mapping_tree::Iterator it = &f->head; Mapping *const n = *it; it = n->link())
    {
      bool const follows_found = own;
      own = false;

      if (n->is_subtree())
        {
          Treemap *const s = n->subtree();
          bool direct = false;
          switch (progress)
            {
            case Search_both:
              {
                int const r = s->find_src_and_dst(src, src_rel, src_va, dst, dst_rel, dst_va,
                                                  src_frame, dst_frame);
                if (r >= 0)
                  return r;
                // One of the two may have been found down there: keep it.
                if (src_frame->frame)
                  progress = Src_below;
                else if (dst_frame->frame)
                  progress = Dst_below;
                break;
              }
            case Src_here:
              if (s->lookup(dst_rel, dst, dst_va, dst_frame, &direct))
                return follows_found && direct ? 0 : 1;
              break;
            case Dst_here:
              if (s->lookup(src_rel, src, src_va, src_frame))
                {
                  if (!inside)
                    return 1;
                  // The source goes with the destination's subtree.
                  src_frame->clear();
                  return 2;
                }
              break;
            case Src_below:
              if (s->lookup(dst_rel, dst, dst_va, dst_frame))
                return 1;
              break;
            case Dst_below:
              if (s->lookup(src_rel, src, src_va, src_frame))
                return 1;
              break;
            }
          continue;
        }

      int const depth = n->depth();
      if (depth <= found_depth)
        inside = false;
      bool const is_src = is_mapping_of(n, src, src_va, _page_shift);
      bool const is_dst = is_mapping_of(n, dst, dst_va, _page_shift);
      Mapdb::Frame const here { it, this, f, taken };
      switch (progress)
        {
        case Search_both:
          if (is_src)
            *src_frame = here;
          if (is_dst)
            *dst_frame = here;
          if (is_src && is_dst)
            return 2;
          if (is_src || is_dst)
            {
              progress = is_src ? Src_here : Dst_here;
              found_depth = depth;
              own = true;
            }
          break;
        case Src_here:
          if (is_dst)
            {
              *dst_frame = here;
              return inside && depth == found_depth + 1 ? 0 : 1;
            }
          break;
        case Dst_here:
          if (is_src)
            {
              *src_frame = here;
              return inside ? 2 : 1;
            }
          break;
        case Src_below:
          if (is_dst)
            {
              *dst_frame = here;
              return 1;
            }
          break;
        case Dst_below:
          if (is_src)
            {
              *src_frame = here;
              return 1;
            }
          break;
        }
    }
  return -1;
}
