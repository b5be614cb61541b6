// Memory unmap: rights taken from everything mapped on out of a range of a
// space's pages, and with Unmap_self from those pages too.

#include "kern/map_mem.h"

#include "kern/assert.h"
#include "kern/mapdb.h"
#include "kern/space.h"
#include "kern/tlb_flush_record.h"
#include "kern/treemap.h"
#include "kern/unmap_children.h"

namespace {

enum : Mword
{
  Read_right = 0x4,
  Page_shift = Config::PAGE_SHIFT,
};

// The first page of what lookup found and its size in pages; the root
// stands at the first page of its frame.
void extent(Mapdb::Frame const &fr, Mword *start, Mword *size)
{
  Treemap *const t = fr.treemap;
  *size = t->pages_per_frame();
  if (Mapping const *const m = *fr.m)
    *start = m->page() << t->page_shift();
  else
    *start = t->page_offset() + (Mword(fr.frame - t->frame(0)) << t->page_shift());
}

// True when the mapping fr found has nothing mapped on out of it: the node
// after it, if any, is no deeper and not the sub-treemap of its smaller
// children.
bool childless(Mapdb::Frame const &fr)
{
  Mapping const *const m = *fr.m;
  if (!m)
    return false;
  Mapping const *const next = m->next();
  return !next || (!next->is_subtree() && next->depth() <= m->depth());
}

// Revokes what was mapped on out of the mapping fr found, as far as it lies
// in [a, end) pages, and with full rights removes it from the database.
void unmap_found(Mapdb::Frame const &fr, Mword a, Mword end, bool me_too, Unmap_ctx *ctx)
{
  Mapping *const m = *fr.m;
  Mapping_tree::Iterator const after = m ? m->link() : &fr.frame->head;
  unsigned const depth = m ? m->depth() + 1 : 0;
  unmap_children_range(depth, after, fr.treemap->page_shift(), a, end, ctx);
  if (!ctx->full)
    return;

  Mword start, size;
  extent(fr, &start, &size);
  Mword const begin = a > start ? a - start : 0;
  Mword const stop = end - start < size ? end - start : size;
  Mapdb::flush(fr.treemap, fr.frame, fr.m, me_too, begin, stop);
}

}

Mword unmap_mem_fpage(Space *space, q7_fpage f, Mword ctl)
{
  unsigned p;
  if (!f.size_order(q7_fpage::Memory, &p))
    return 0;

  Mword const start = f.base() & ~((Mword(1) << p) - 1);
  Mword end = start + (Mword(1) << p);
  bool const me_too = ctl & Unmap_self;
  Tlb_flush_record tlb;
  Unmap_ctx ctx { f.rights(), bool(f.rights() & Read_right), &tlb, 0 };
  Mapdb const *const mdb = mapdb();
  Treemap *const db = mdb->treemap();
  // The frames of the last lookup stay locked for the next page's; the
  // path goes before the flush record, which may delete a space.
  Frame_path path;
  // A task's own small pages are found and deleted through the level-3
  // table of the pages before them; the root pager's lookup is its own.
  Mem_space::Run_table own;
  own.reset();
  bool const through_table = !space->is_varda0();
  // What pays for the space's own nodes, asked for at the first.
  Ram_quota *own_quota = nullptr;
  // Whether the flush record has the space already.
  bool own_recorded = false;
  Mword pages;
  space->max_page_number(&pages);

  for (Mword a = start; a < pages && a < end;)
    {
      Phys_addr phys;
      Page_order order;
      Mword attr;
      bool const present = through_table ? space->v_lookup(a, &own, &phys, &order, &attr)
                                         : space->v_lookup(a, &phys, &order, &attr);
      Mword const h = Mword(1) << (order - Page_shift);
      Mword const g = a & ~(h - 1);
      if (present)
        {
          // The own page goes whole, also where it reaches past the range.
          if (me_too)
            {
              a = g;
              end = end > g + h ? end : g + h;
            }
          Mword const pfn = Mword(phys >> Page_shift);
          assert_text(mdb->valid_address(pfn), "mapdb->valid_address(SPACE::to_pfn(phys))");
          Mapdb::Frame fr;
          if (through_table ? db->lookup_task(pfn, space, g, &path, &fr)
                            : Mapdb::lookup(db, pfn, space, g, &path, &fr))
            {
              if (me_too)
                {
                  ctx.result |= through_table && order == Page_shift
                                   ? space->v_delete(g, ctx.rights, &own)
                                   : space->v_delete(g, order, ctx.rights);
                  if (!own_recorded)
                    tlb.add(space);
                  own_recorded = true;
                }
              // An own page nothing was mapped on out of, the common
              // case of a task's unmap, only loses its node.
              if (me_too && ctx.full && childless(fr))
                {
                  if (!own_quota)
                    own_quota = Mapping_tree::quota(space);
                  Mapping_tree::erase(own_quota, fr.m);
                }
              else
                unmap_found(fr, a, end, me_too, &ctx);
              // The path keeps the frame locked; the root pager's
              // lookup took its lock itself.
              fr.frame->release(fr.lock_taken);
            }
        }
      a = present ? g + h : space->next_mapped_page(g + h, end < pages ? end : pages);
    }
  return ctx.result & 0xff;
}
