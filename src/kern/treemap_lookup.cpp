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
          if (n->subtree()->lookup(offset_in_frame(key), search_space, va, out, &below_root))
            {
              // The level below keeps its own frame locked.
              f->release(taken);
              if (root_child)
                *root_child = at_head && below_root;
              return true;
            }
        }
      else if (n->space() == search_space && n->page() == (va >> _page_shift))
        {
          *out = Mapdb::Frame { it, this, f, taken };
          if (root_child)
            *root_child = n->depth() == 0;
          return true;
        }
    }

  f->release(taken);
  return false;
}
