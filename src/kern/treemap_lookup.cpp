#include "kern/treemap.h"

#include "kern/assert.h"
#include "kern/mapdb_env.h"

// Finds the mapping of search_space at va; the frame it lies in stays locked.
bool Treemap::lookup(Mword key, Mem_space *search_space, Mword va, Mapdb::Frame *out,
                     bool *root_child)
{
  if (Mapdb_env::get()->is_varda0(search_space))
    {
      lookup_root(key, search_space, out);
      if (root_child)
        *root_child = false;
      return true;
    }
  return root_child ? lookup_mapping<true>(key, search_space, va, out, root_child)
                    : lookup_mapping<false>(key, search_space, va, out, nullptr);
}

// The walk of lookup for a space that is not the root pager's, at one
// level; with Tell, root_child as lookup's. A map's or unmap's lookup of
// its source does without, and so without the bookkeeping.
template <bool Tell>
bool Treemap::lookup_mapping(Mword key, Mem_space *search_space, Mword va, Mapdb::Frame *out,
                             bool *root_child)
{
  assert(trunc_to_page(key) < _key_end);
  Treemap_slot *const f = &_physframe[trunc_to_page(key)];
  bool const taken = f->acquire();

  bool at_head = true;
  for (Mapping_tree::Iterator it = &f->head; Mapping *const n = *it;
       it = n->link(), at_head = false)
    {
      if (n->is_subtree())
        {
          bool below_root = false;
          bool *const below = Tell ? &below_root : nullptr;
          Treemap *const sub = n->subtree();
          if (sub->_sub_shifts_num
                ? sub->lookup_mapping<Tell>(offset_in_frame(key), search_space, va, out, below)
                : sub->lookup_leaf<Tell>(offset_in_frame(key), search_space, va, out, below))
            {
              // The level below keeps its own frame locked.
              f->release(taken);
              if (Tell)
                *root_child = at_head && below_root;
              return true;
            }
        }
      else if (n->space() == search_space && n->page() == (va >> _page_shift))
        {
          *out = Mapdb::Frame { it, this, f, taken };
          if (Tell)
            *root_child = n->depth() == 0;
          return true;
        }
    }

  f->release(taken);
  return false;
}

// lookup_mapping at the smallest level, whose lists hold mappings only.
template <bool Tell>
bool Treemap::lookup_leaf(Mword key, Mem_space *search_space, Mword va, Mapdb::Frame *out,
                          bool *root_child)
{
  Treemap_slot *const f = frame(trunc_to_page(key));
  bool const taken = f->acquire();
  Mword const page = va >> _page_shift;
  for (Mapping_tree::Iterator it = &f->head; Mapping *const n = *it; it = n->link())
    if (n->space() == search_space && n->page() == page)
      {
        *out = Mapdb::Frame { it, this, f, taken };
        if (Tell)
          *root_child = n->depth() == 0;
        return true;
      }
  f->release(taken);
  return false;
}

// lookup_task's, inline in the header.
template bool Treemap::lookup_mapping<false>(Mword key, Mem_space *search_space, Mword va,
                                             Mapdb::Frame *out, bool *root_child);

bool Treemap::lookup(Mword key, Mem_space *search_space, Mword va, Frame_path *path,
                     Mapdb::Frame *out)
{
  if (Mapdb_env::get()->is_varda0(search_space))
    {
      path->release();
      lookup_root(key, search_space, out);
      return true;
    }
  return lookup_task(key, search_space, va, path, out);
}

bool Treemap::lookup_task(Mword key, Mem_space *search_space, Mword va, Frame_path *path,
                          Mapdb::Frame *out)
{
  // The hint's treemap covers its pages() frame numbers, aligned to them.
  if (Treemap *const h = path->_hint)
    if ((key ^ path->_hint_key) < h->pages()
        && h->lookup_at(path->_hint_level, key & (h->pages() - 1), search_space, va, path, out))
      {
        path->_hint_key = key;
        return true;
      }
  if (!lookup_below(0, key, search_space, va, path, out))
    return false;
  path->_hint_key = key;
  return true;
}

// The walk of lookup at one level, with the frame held by the path; a
// failed search lets go of the frame again.
bool Treemap::lookup_below(unsigned level, Mword key, Mem_space *search_space, Mword va,
                           Frame_path *path, Mapdb::Frame *out)
{
  assert(trunc_to_page(key) < _key_end);
  Treemap_slot *const f = &_physframe[trunc_to_page(key)];
  path->hold(level, f);
  Mword const page = va >> _page_shift;
  for (Mapping_tree::Iterator it = &f->head; Mapping *const n = *it; it = n->link())
    {
      if (n->is_subtree())
        {
          if (n->subtree()->lookup_at(level + 1, offset_in_frame(key), search_space, va, path,
                                      out))
            return true;
        }
      else if (n->space() == search_space && n->page() == page)
        {
          // What a former lookup held below this frame is not on the way.
          path->release_from(level + 1);
          path->found(this, level);
          *out = Mapdb::Frame { it, this, f, false };
          return true;
        }
    }
  path->release_from(level);
  return false;
}

// The smallest level's lists hold mappings only, without a sub-treemap to
// descend into. The pages of a run mostly end here, in the treemap of the
// page before.
bool Treemap::lookup_leaf(unsigned level, Mword key, Mem_space *search_space, Mword va,
                          Frame_path *path, Mapdb::Frame *out)
{
  Treemap_slot *const f = frame(trunc_to_page(key));
  path->hold(level, f);
  Mword const page = va >> _page_shift;
  for (Mapping_tree::Iterator it = &f->head; Mapping *const n = *it; it = n->link())
    if (n->space() == search_space && n->page() == page)
      {
        path->found(this, level);
        *out = Mapdb::Frame { it, this, f, false };
        return true;
      }
  path->release_from(level);
  return false;
}
