#include "kern/treemap.h"

#include "kern/ram_quota.h"

// Walks from it, erasing every mapping deeper than start_depth and destroying
// the sub-treemaps met on the way; the first node, when it is the own
// sub-treemap of a mapping that stays, loses only its part in [begin, end).
void Treemap::flush(Mapping_tree::Iterator it, int start_depth, bool keep_own,
                    Mword begin, Mword end)
{
  bool own = keep_own;
  while (Mapping *const n = *it)
    {
      bool const first = own;
      own = false;

      if (!n->is_subtree())
        {
          if (int(n->depth()) <= start_depth)
            return;
          Mapping_tree::erase(Mapping_tree::quota(n->space()), it);
          continue;
        }

      Treemap *const s = n->subtree();
      if (first && (begin > 0 || end < s->pages()))
        {
          s->flush_range(begin, end);
          it = n->link();
          continue;
        }

      Ram_quota *const q = Mapping_tree::quota(s->owner());
      destroy(s);
      Mapping_tree::erase(q, it);
    }
}

// Removes, in every frame that meets [begin, end) pages, what lies in the
// range: frames inside it are emptied, frames across its border are flushed
// below their root with the part of the range that falls in them. An empty
// range touches no frame: its last page, end - 1, lies before its first (and
// wraps to the top for [0, 0)).
void Treemap::flush_range(Mword begin, Mword end)
{
  if (begin >= end)
    return;

  Mword const last = (end - 1) >> _page_shift;
  for (Mword j = begin >> _page_shift; j <= last && j < _key_end; ++j)
    {
      Treemap_slot *const f = &_physframe[j];
      if (!f->has_mappings())
        continue;

      Mword const start = j << _page_shift;
      Mword const stop = start + pages_per_frame();
      bool const taken = f->acquire();
      if (begin <= start && stop <= end)
        f->free_all(_owner_id);
      else
        flush(&f->head, -1, true, (begin > start ? begin : start) - start,
              (end < stop ? end : stop) - start);
      f->release(taken);
    }
}
