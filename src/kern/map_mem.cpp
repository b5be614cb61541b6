// Memory map and grant: the pages of a send range, one page or superpage
// after the other, entered into the target's page tables and recorded in
// the mapping database below the sender's mapping, or moved there.

#include "kern/map_mem.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/mapdb.h"
#include "kern/panic.h"
#include "kern/space.h"
#include "kern/tlb_flush_record.h"
#include "kern/treemap.h"
#include "kern/unmap_children.h"

namespace {

enum : Mword
{
  All_rights = 0xf,
  User_right = 0x8,
  Access_rights = 0x7,  // execute, write, read
  Page_shift = Config::PAGE_SHIFT,
};

// The 4-KiB pages of a page of order bits.
Mword pages_of(Page_order order) { return Mword(1) << (order - Page_shift); }

// A page as a space's lookup reports it; order is the level the walk ended
// at also when nothing is there.
struct Looked_up
{
  Looked_up(Mem_space const *s, Mword page) : present(s->v_lookup(page, &phys, &order, &attr)) {}
  // Through the table of the pages before it, for a space that is not the
  // root pager's.
  Looked_up(Mem_space const *s, Mword page, Mem_space::Run_table *t)
  : present(s->v_lookup(page, t, &phys, &order, &attr))
  {}
  // In the space's own tables, without the virtual call: for a space that
  // is not the root pager's, whose lookup is the only other one.
  struct Own_tables {};
  Looked_up(Mem_space const *s, Mword page, Own_tables)
  : present(s->Mem_space::v_lookup(page, &phys, &order, &attr))
  {}

  Phys_addr phys = 0;
  Page_order order = 0;
  Mword attr = 0;
  bool present;
};

// Lets go of the frame lock of a lookup result that is not used again, if
// the lookup took it (a path keeps its own).
void let_go(Mapdb::Frame const *f)
{
  f->frame->release(f->lock_taken);
}

// Releases two lookup results, a frame lock they share only once.
void release(Mapdb::Frame *a, Mapdb::Frame *b)
{
  if (a->same_lock(*b))
    *a = Mapdb::Frame();
  else
    a->clear();
  b->clear();
}

// What a map of more than one page keeps from one page to the next: the
// source frames the last new page's lookup passed, still locked, and the
// level-3 tables the pages went through last on either side. A single
// page's map goes without.
struct Run_state
{
  Run_state()
  {
    src_table.reset();
    dst_table.reset();
  }

  Frame_path path;
  Mem_space::Run_table src_table;
  Mem_space::Run_table dst_table;
};

enum Outcome { Advance, Fail };

// Where the current page of a map goes and with what.
struct Page
{
  Mword send, rcv;     // source and target page numbers
  Page_order order;    // the size it is mapped with
  Phys_addr phys;      // its physical address
  Mword attr;          // rights, type and force byte of the new entry
  Mword src_start;     // the source mapping: first page and order
  Page_order src_order;
};

// The page at send of the present source page src as a map of call c
// with rights mask enters it at rcv (its order still to be fitted).
Page page_at(Map_control c, Mword mask, Mword send, Mword rcv, Looked_up const &src)
{
  Mword const type = c.type_override()
                       ? c.mem_type()
                       : (src.attr & Mem_space::Attr_type_mask) >> Mem_space::Attr_type_shift;
  Page p;
  p.send = send;
  p.rcv = rcv;
  p.src_order = src.order;
  p.src_start = send & ~(pages_of(src.order) - 1);
  p.phys = src.phys + (Phys_addr(send - p.src_start) << Page_shift);
  p.attr = (mask & src.attr) | (type << Mem_space::Attr_type_shift)
           | (src.attr & Mem_space::Attr_force);
  return p;
}

// One map call, of a run of pages (Many, with the run's state in rs) or
// of a single page, whose map is compiled without a run's tests: a page
// fault's answer is mostly one page. Its TLB flush record does its work
// when the call ends.
template <bool Many>
class Mem_map final
{
public:
  Mem_map(Space *from, Space *to, Map_control c, Mword rights, Run_state *rs)
  : _from(from), _to(to), _ctl(c),
    _from_root(from->is_varda0()), _to_root(to->is_varda0()),
    // The root pager has no mapping that could move: its grants are maps.
    _grant(c.grant() && !_from_root),
    _mask(rights | User_right), _mapdb(mapdb()), _db(_mapdb->treemap()), _rs(rs)
  {
    assert(Many == !!rs);
  }

  Mword run(Mword send, Mword rcv, Mword n);

private:
  Outcome map_page(Mword send, Mword rcv, Mword n, Mword end, Looked_up const &src,
                   Page_order *order);
  Page_order fit_order(Mword send, Mword rcv, Mword n, Mword end, Page_order src,
                       Page_order dst);
  Outcome update(Mapdb::Frame *sf, Mapdb::Frame *df, Page const &p);
  void replace(Mapdb::Frame *df, Page_order order);
  Outcome insert(Mapdb::Frame *sf, Page const &p);
  bool new_page(Mword src_pfn, Page const &p, Outcome *o);
  // Inline: every new page of either kind of call ends here.
  [[gnu::always_inline]] inline Outcome placed(Mapdb::Frame *sf, Page const &p, int s);
  // Inline in placed(): a new page's node is its last step.
  [[gnu::always_inline]] inline bool record(Mapdb::Frame const *sf, Page const &p);
  Outcome undo(Mapdb::Frame *sf, Page const &p);
  bool source(Mword pfn, Mword start, Mapdb::Frame *sf);
  // source() for a sender that is not the root pager; inline, as every
  // new page of a run from a task asks it.
  bool task_source(Mword pfn, Mword start, Mapdb::Frame *sf)
  {
    return Many ? _db->lookup_task(pfn, _from, start, &_rs->path, sf)
                : _db->lookup_task(pfn, _from, start, sf);
  }
  Ram_quota *to_quota();
  void let_go_of_path();

  Space *_from;
  Space *_to;
  Map_control _ctl;
  bool _from_root;
  bool _to_root;
  bool _grant;
  Mword _mask;
  Mapdb const *_mapdb;
  Treemap *_db;
  Run_state *_rs;  // null for a single page, which keeps nothing
  Ram_quota *_to_quota = nullptr;  // asked for at the first node
  Tlb_flush_record _tlb;
};

template <bool Many>
Mword Mem_map<Many>::run(Mword send, Mword rcv, Mword n)
{
  Mword const end = rcv + n;
  Mword const size = n;
  Mword from_pages, to_pages;
  _from->max_page_number(&from_pages);
  _to->max_page_number(&to_pages);

  bool nothing_mapped = true;
  while (n && send < from_pages && rcv < to_pages)
    {
      Looked_up const src = Many && !_from_root ? Looked_up(_from, send, &_rs->src_table)
                                                : Looked_up(_from, send);
      Mword k = pages_of(src.order) - (send & (pages_of(src.order) - 1));
      if (src.present && (_mask & src.attr & Access_rights))
        {
          Page_order order;
          if (map_page(send, rcv, n, end, src, &order) == Fail)
            {
              let_go_of_path();
              return Map_failed;
            }
          k = pages_of(order);
          nothing_mapped = false;
        }
      // An absent or rightless source page is skipped to its end.
      else if (k >= n)
        break;
      send += k;
      rcv += k;
      n -= k;
    }

  // The flush record at the call's end may delete a space: no frame may
  // be held then.
  let_go_of_path();
  if (!nothing_mapped)
    return Map_done;
  printf(KERNEL_WARNING_PREFIX "nothing mapped: (%s) from [%p]: %08lx size: %08lx to [%p]\n",
         "Mem_space", static_cast<void *>(_from), static_cast<unsigned long>(send),
         static_cast<unsigned long>(size), static_cast<void *>(_to));
  return Map_nothing;
}

// The largest page size at or below the source's that fits the remaining
// size, the target's table level, the alignment of both sides and the
// window. A grant that must shrink becomes a map for the rest of the call.
template <bool Many>
Page_order Mem_map<Many>::fit_order(Mword send, Mword rcv, Mword n, Mword end, Page_order src,
                              Page_order dst)
{
  // One page fits at the smallest size; only a grant out of a larger page
  // goes the long way, which says that it becomes a map.
  if (n == 1 && !_grant)
    return Page_shift;
  Page_order const *const fit = Mem_space::page_order_fit_table();
  Page_order o = fit[src];
  while (pages_of(o) > n || dst < o || ((send | rcv) & (pages_of(o) - 1))
         || rcv + pages_of(o) > end)
    {
      if (_grant)
        {
          printf(KERNEL_WARNING_PREFIX "XXX Can't GRANT page from superpage (%p: %08lx -> %p: "
                 "%08lx), demoting to MAP\n", static_cast<void *>(_from),
                 static_cast<unsigned long>(send), static_cast<void *>(_to),
                 static_cast<unsigned long>(rcv));
          _grant = false;
        }
      o = fit[o - 1];
    }
  return o;
}

// Maps the present source page at send to rcv; order tells how far it got.
template <bool Many>
Outcome Mem_map<Many>::map_page(Mword send, Mword rcv, Mword n, Mword end,
                                   Looked_up const &src, Page_order *order)
{
  Page p = page_at(_ctl, _mask, send, rcv, src);
  Mword const src_pfn = Mword(src.phys >> Page_shift);
  if (!_mapdb->valid_address(src_pfn))
    {
      *order = fit_order(send, rcv, n, end, src.order, Looked_up(_to, rcv).order);
      return Advance;
    }

  // A small page (one page, or a source page of the smallest size, which
  // is mapped at that size) is tried as a new one first: a single walk of
  // the target's tables finds its place and fills it, and the source's
  // lookup goes through the path the pages before it left locked. A page
  // of a run is tried so only where the target has nothing: a run over
  // pages mapped already goes the general way without a lookup in vain.
  // The root pager's space has no tables to fill.
  if ((n == 1 || src.order == Page_shift) && !_grant && !_to_root
      && (!Many || n == 1 || _to->page_free(rcv, &_rs->dst_table)))
    {
      p.order = *order = Page_shift;
      Outcome o;
      if (new_page(src_pfn, p, &o))
        return o;
    }

  // The joint lookup and the replacement take their locks afresh.
  let_go_of_path();
  Looked_up const dst(_to, rcv);
  p.order = *order = fit_order(send, rcv, n, end, src.order, dst.order);
  Mapdb::Frame sf;
  if (dst.present)
    {
      Mapdb::Frame df;
      int const r = Mapdb::find_src_and_dst(_db, _from, src_pfn, p.src_start, _to,
                                            Mword(dst.phys >> Page_shift), rcv, &sf, &df);
      // A target page outside the database is not the map's to replace.
      if (r < 0)
        return Advance;
      Phys_addr const dst_page = dst.phys & ~((Phys_addr(1) << p.order) - 1);
      if (!_grant && r == 0 && dst_page == p.phys && dst.order <= p.order)
        return update(&sf, &df, p);

      replace(&df, dst.order);
      release(&sf, &df);
      // The source was the target's mapping or below it: it went too.
      if (r == 2)
        return Advance;
    }

  // Looked up afresh: the replacement may have freed nodes next to it.
  if (!source(src_pfn, p.src_start, &sf))
    return Advance;
  return insert(&sf, p);
}

// The target has the page from this sender already: it gets the new rights
// (the insert unites them with the entry's) and no second node.
template <bool Many>
Outcome Mem_map<Many>::update(Mapdb::Frame *sf, Mapdb::Frame *df, Page const &p)
{
  if (_to->v_insert(p.phys, p.rcv, p.order, p.attr) == Mem_space::Insert_warn_attrib_upgrade)
    _tlb.add(_to);
  release(sf, df);
  return Advance;
}

// Removes the target's mapping df (of order bits) and everything mapped on
// out of it, from the page tables and from the database.
template <bool Many>
void Mem_map<Many>::replace(Mapdb::Frame *df, Page_order order)
{
  Mapping *const m = *df->m;
  assert(m);
  Treemap *const t = df->treemap;
  Mword const start = m->page() << t->page_shift();
  _to->v_delete(start, order, All_rights);
  _tlb.add(_to);

  Unmap_ctx ctx { All_rights, true, &_tlb, 0 };
  unmap_children_range(m->depth() + 1, m->link(), t->page_shift(), start,
                       start + t->pages_per_frame(), &ctx);
  Mapdb::flush(t, df->frame, df->m, true, 0, t->pages_per_frame());
}

// Enters the page into the target and records it in the database: a new
// node below the source mapping, or, for a grant, the source's node moved.
template <bool Many>
Outcome Mem_map<Many>::insert(Mapdb::Frame *sf, Page const &p)
{
  return placed(sf, p, _to->v_insert(p.phys, p.rcv, p.order, p.attr));
}

// The page p of a map (no grant) where the target has nothing yet; false
// when it has something there after all, which the general way sees to.
// From the root pager the source is the frame's root, found without a
// search, and the new node goes in by the one-page insert.
template <bool Many>
bool Mem_map<Many>::new_page(Mword src_pfn, Page const &p, Outcome *o)
{
  Mapdb::Frame sf;
  if (_from_root)
    _db->lookup_root(src_pfn, _from, &sf);
  else if (!task_source(src_pfn, p.src_start, &sf))
    {
      *o = Advance;
      return true;
    }
  int const s = Many ? _to->v_insert_new(p.phys, p.rcv, p.attr, &_rs->dst_table)
                     : _to->v_insert_new(p.phys, p.rcv, p.order, p.attr);
  if (s == Mem_space::Insert_err_exists)
    {
      // The general way looks the source up again, outside the path.
      sf.clear();
      let_go_of_path();
      return false;
    }
  if (_from_root && s == Mem_space::Insert_ok)
    {
      if (!sf.treemap->insert_root_page(sf.frame, _to, p.rcv, Mword(p.phys >> Page_shift)))
        *o = undo(&sf, p);
      else
        {
          let_go(&sf);
          *o = Advance;
        }
      return true;
    }
  *o = placed(&sf, p, s);
  return true;
}

// What the insert into the target's tables, with result s, leaves to do.
template <bool Many>
Outcome Mem_map<Many>::placed(Mapdb::Frame *sf, Page const &p, int s)
{
  switch (s)
    {
    case Mem_space::Insert_err_exists:
      printf(KERNEL_WARNING_PREFIX "map (%s) skipping area (%p): %08lx -> %p: %08lx(%lx)",
             "Mem_space", static_cast<void *>(_from), static_cast<unsigned long>(p.send),
             static_cast<void *>(_to), static_cast<unsigned long>(p.rcv),
             static_cast<unsigned long>(pages_of(p.order)));
      let_go(sf);
      return Advance;
    case Mem_space::Insert_err_nomem:
      let_go(sf);
      return Fail;
    }

  if (_grant)
    {
      if (!Mapdb::grant(sf->treemap, sf->frame, sf->m, _to, p.rcv))
        return undo(sf, p);
      _from->v_delete(p.src_start, p.src_order, All_rights);
      _tlb.add(_from);
    }
  else if (s == Mem_space::Insert_ok && !record(sf, p))
    return undo(sf, p);

  if (s == Mem_space::Insert_warn_attrib_upgrade)
    _tlb.add(_to);
  let_go(sf);
  return Advance;
}

// A new node for the target below the source mapping; the root's children
// have the frame's owner as parent, at the frame's first page. A page as
// large as the source's frame goes straight into that frame's list.
template <bool Many>
bool Mem_map<Many>::record(Mapdb::Frame const *sf, Page const &p)
{
  Treemap *const t = sf->treemap;
  if (pages_of(p.order) == t->pages_per_frame())
    return !_to_root && t->add_child(sf->frame, sf->m, _to, to_quota(), p.rcv);
  Mem_space *parent = _from;
  Mword parent_va = p.src_start;
  if (!*sf->m)
    {
      parent = t->owner();
      parent_va = t->page_offset() + (Mword(sf->frame - t->frame(0)) << t->page_shift());
    }
  return Mapdb::insert(t, sf->frame, sf->m, parent, parent_va, _to, p.rcv,
                       Mword(p.phys >> Page_shift), pages_of(p.order));
}

// Looks the source mapping at start up for frame pfn into sf; the pages
// of a run keep the frames on the way locked from one to the next, one
// page takes and lets go of them on the way.
template <bool Many>
bool Mem_map<Many>::source(Mword pfn, Mword start, Mapdb::Frame *sf)
{
  if (_from_root)
    return Many ? Mapdb::lookup(_db, pfn, _from, start, &_rs->path, sf)
                : Mapdb::lookup(_db, pfn, _from, start, sf);
  return task_source(pfn, start, sf);
}

// The quota that pays for the target's nodes, asked for once per call.
template <bool Many>
Ram_quota *Mem_map<Many>::to_quota()
{
  if (!_to_quota)
    _to_quota = Mapping_tree::quota(_to);
  return _to_quota;
}

template <bool Many>
void Mem_map<Many>::let_go_of_path()
{
  if (Many)
    _rs->path.release();
}

// The database refused: the entry just made goes again and the call stops.
template <bool Many>
Outcome Mem_map<Many>::undo(Mapdb::Frame *sf, Page const &p)
{
  _to->v_delete(p.rcv, p.order, All_rights);
  _tlb.add(_to);
  let_go(sf);
  return Fail;
}

// A flexpage names pages below Mem_space::Pages only, which every space
// spans: a single page needs no test against the spaces' ends.
static_assert(Mem_space::Pages == Mword(1) << (32 - q7_fpage::Base_shift));

// No Map_result: map_new_page leaves the page to the general way.
enum : Mword { Refused = ~Mword(0) };

// The database refused a new page's node: its entry goes again, with the
// flush the general map's undo leaves to its call's end, and the call fails.
[[gnu::cold, gnu::noinline]] Mword undo_new_page(Space *to, Mword rcv, Mapdb::Frame *sf)
{
  Tlb_flush_record tlb;
  to->v_delete(rcv, Page_shift, All_rights);
  tlb.add(to);
  let_go(sf);
  return Map_failed;
}

// A single page into a task that has nothing there yet, the answer to
// most page faults, as the general single-page map makes it but without
// its state and cases: a grant out of a task, the root pager as target, a
// source page that is absent or rightless, outside the database or held
// by a larger frame of a task, and a target page with something there go
// the general way (Refused), with nothing changed. From the root pager the
// source is its frame's root, and its node goes in by the one-page insert.
Mword map_new_page(Space *from, Space *to, Map_control c, Mword rights, Mword send, Mword rcv)
{
  bool const from_root = from->is_varda0();
  // The root pager has no mapping that could move: its grants are maps.
  if ((c.grant() && !from_root) || to->is_varda0())
    return Refused;

  Looked_up const src = from_root ? Looked_up(from, send)
                                  : Looked_up(from, send, Looked_up::Own_tables());
  Mword const mask = rights | User_right;
  if (!src.present || !(mask & src.attr & Access_rights))
    return Refused;
  Page const p = page_at(c, mask, send, rcv, src);
  Mword const src_pfn = Mword(src.phys >> Page_shift);
  Mapdb const *const db = mapdb();
  if (!db->valid_address(src_pfn))
    return Refused;
  Mapdb::Frame sf;
  if (from_root)
    db->treemap()->lookup_root(src_pfn, from, &sf);
  else if (!db->treemap()->lookup_task(src_pfn, from, p.src_start, &sf))
    return Refused;
  else if (sf.treemap->pages_per_frame() != 1)
    {
      let_go(&sf);
      return Refused;
    }

  // The source page is aligned to its order: the frame number is exact.
  Mword const pfn = src_pfn + (send - p.src_start);
  int const s = to->v_insert_new_page(rcv, pfn, p.attr);
  if (s != Mem_space::Insert_ok)
    {
      let_go(&sf);
      return s == Mem_space::Insert_err_nomem ? Mword(Map_failed) : Refused;
    }
  Treemap *const t = sf.treemap;
  if (from_root ? !t->insert_root_page(sf.frame, to, rcv, pfn)
                : !t->add_child(sf.frame, sf.m, to, Mapping_tree::quota(to), rcv))
    return undo_new_page(to, rcv, &sf);
  let_go(&sf);
  return Map_done;
}

// The general map of what fit names; out of line, so that a new page's
// map keeps its registers.
[[gnu::noinline]] Mword map_fit(Space *from, Space *to, Map_control c, Mword rights,
                                Fpage_fit const &fit)
{
  if (fit.size() == 1)
    return Mem_map<false>(from, to, c, rights, nullptr).run(fit.send, fit.rcv, 1);
  Run_state rs;
  return Mem_map<true>(from, to, c, rights, &rs).run(fit.send, fit.rcv, fit.size());
}

}

Mword map_mem_fpage(Space *from, q7_fpage f, Space *to, q7_fpage w, Map_control c)
{
  Fpage_fit fit;
  if (!fit_fpage(f, w, c, q7_fpage::Memory, &fit))
    return Map_done;

  if (fit.size() == 1)
    if (Mword const r = map_new_page(from, to, c, f.rights(), fit.send, fit.rcv); r != Refused)
      return r;
  return map_fit(from, to, c, f.rights(), fit);
}
