#pragma once
// Walks a whole database and checks what must hold between operations: no
// frame lock is held, every node's depth fits the pre-order, and each space
// is charged exactly for what it pays for (its mapping nodes, and the
// sub-treemaps it owns with their nodes).

#include <map>

#include "kern/treemap.h"
#include "fake_mapdb_env.h"

struct Mapdb_audit
{
  std::map<Mem_space *, Mword> charges;
  unsigned mappings = 0;
  unsigned treemaps = 0;

  void walk(Treemap *t)
  {
    ++treemaps;
    charges[t->owner()] += Treemap::charge_bytes(t->key_end());
    for (Mword i = 0; i < t->key_end(); ++i)
      {
        Treemap_slot *f = t->frame(i);
        EXPECT_EQ(f->lock.owner(), nullptr) << "frame lock left held";
        int prev_depth = -1;
        for (Mapping *n = f->head; n; n = n->next())
          {
            if (n->is_subtree())
              {
                charges[n->subtree()->owner()] += sizeof(Mapping);
                walk(n->subtree());
                continue;
              }
            ++mappings;
            charges[n->space()] += sizeof(Mapping);
            EXPECT_LE(int(n->depth()), prev_depth + 1) << "depth skips a level";
            prev_depth = n->depth();
          }
      }
  }

  // Each space's quota holds exactly what the walk found it paying for.
  void expect_charges(std::initializer_list<Mem_space *> spaces)
  {
    for (Mem_space *s : spaces)
      EXPECT_EQ(s->quota.used(), charges[s]) << "space " << s;
  }
};
