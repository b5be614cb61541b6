#include "kern/unmap_children.h"

#include "kern/assert.h"
#include "kern/mem_space.h"
#include "kern/tlb_flush_record.h"
#include "kern/treemap.h"

namespace {

// Takes ctx's rights from the page-table entry of one mapping; with read
// among them the entry must be gone afterwards, without it still there.
void revoke(Mapping const *n, Mword order, Unmap_ctx *ctx)
{
  Mem_space *const child = n->space();
  assert_text(child, "child_space");
  Mword const page = n->page() << order;
  ctx->result |= child->v_delete(page, Page_order(order + Config::PAGE_SHIFT), ctx->rights);
  ctx->tlb->add(child);

  Phys_addr phys;
  Page_order o;
  Mword attr;
  assert_text(ctx->full != bool(child->v_lookup(page, &phys, &o, &attr)),
              "full_flush != child_space->v_lookup(SPACE::to_virt(m->pfn(order)))");
}

// Walks frames [first, last] of s that have a list, each under its lock;
// with a range, the walk of each frame keeps to it.
void walk_frames(Treemap *s, Mword first, Mword last, bool ranged, Mword begin, Mword end,
                 Unmap_ctx *ctx)
{
  for (Mword j = first; j <= last && j < s->key_end(); ++j)
    {
      Treemap_slot *const f = s->frame(j);
      if (!f->has_mappings())
        continue;
      bool const taken = f->acquire();
      if (ranged)
        unmap_children_range(0, &f->head, s->page_shift(), begin, end, ctx);
      else
        unmap_children(0, &f->head, s->page_shift(), ctx);
      f->release(taken);
    }
}

}

void unmap_children(unsigned min_depth, Mapping_tree::Iterator it, Mword order, Unmap_ctx *ctx)
{
  for (; Mapping *const n = *it; it = n->link())
    {
      if (n->is_subtree())
        {
          Treemap *const s = n->subtree();
          walk_frames(s, 0, s->key_end() - 1, false, 0, 0, ctx);
          continue;
        }
      if (n->depth() < min_depth)
        return;
      revoke(n, order, ctx);
    }
}

void unmap_children_range(unsigned min_depth, Mapping_tree::Iterator it, Mword order,
                          Mword begin, Mword end, Unmap_ctx *ctx)
{
  Mapping *const n = *it;
  if (n && n->is_subtree())
    {
      // An empty range meets no frame.
      Treemap *const s = n->subtree();
      Mword const off = s->page_offset();
      if (begin < end && end > off)
        {
          Mword const first = begin > off ? (begin - off) >> s->page_shift() : 0;
          walk_frames(s, first, (end - 1 - off) >> s->page_shift(), true, begin, end, ctx);
        }
      it = n->link();
    }
  unmap_children(min_depth, it, order, ctx);
}
