/*
 * Puts the database's own rules in front of the treemaps, which do the searching, linking and
 * removing. The root pager is refused as a destination before a treemap is asked, and a failed
 * two-sided search gives up both frames. Slots and iterators passed to insert, grant and flush
 * name a position in a frame's list, so the frame must stay locked from the lookup until
 * Frame::clear.
 */
#include "kern/mapdb.h"

#include "kern/assert.h"
#include "kern/mapdb_env.h"
#include "kern/treemap.h"

enum : Mword
{
  Top_order = 20,  // the top level spans 2^20 pages: the 32-bit physical space
};

void Mapdb::Frame::clear()
{
  // The flag goes along because a lock the caller already held must survive this; the reset then
  // makes a second clear do nothing.
  if (frame)
    frame->release(lock_taken);
  *this = Frame();
}

Mapdb::Mapdb(Mem_space *owner, Mword const *page_orders, unsigned count)
: _page_orders(), _treemap(nullptr), _pfn_end(0)
{
  assert(count <= Max_num_page_sizes);
  for (unsigned i = 0; i < count; ++i)
    _page_orders[i] = page_orders[i];
  _treemap = Top(Treemap::create(Top_order, owner, 0, _page_orders, count));
  assert(_treemap.get());
  // With offset 0 and 2^20 pages, 0xfffff is the last frame number valid_address accepts.
  _pfn_end = _treemap.get()->page_offset() + _treemap.get()->pages();
}

bool Mapdb::lookup(Treemap *t, Mword key, Mem_space *space, Mword va, Frame *out)
{
  return t->lookup(key, space, va, out);
}

bool Mapdb::lookup(Treemap *t, Mword key, Mem_space *space, Mword va, Frame_path *path,
                   Frame *out)
{
  return t->lookup(key, space, va, path, out);
}

// Nothing is ever mapped to the root pager: it owns every frame already.
Mapping *Mapdb::insert(Treemap *t, Treemap_slot *f, Mapping_tree::Iterator parent,
                       Mem_space *pspace, Mword pva, Mem_space *space, Mword va, Mword key,
                       Mword size)
{
  if (Mapdb_env::get()->is_varda0(space))
    return nullptr;
  return t->insert(f, parent, pspace, pva, space, va, key, size);
}

bool Mapdb::grant(Treemap *t, Treemap_slot *f, Mapping_tree::Iterator m, Mem_space *new_space,
                  Mword new_va)
{
  if (Mapdb_env::get()->is_varda0(new_space))
    return false;
  return t->grant(m, new_space, new_va);
}

void Mapdb::flush(Treemap *t, Treemap_slot *f, Mapping_tree::Iterator m, bool me_too,
                  Mword begin, Mword end)
{
  Mapping *const n = *m;
  if (!n)
    {
      // The root has no node, so the walk starts at the list head with depth -1, below every real
      // depth; me_too has no effect here.
      t->flush(&f->head, -1, true, begin, end);
      return;
    }

  // Read before the erase below frees the node. Afterwards m names the successor, where the
  // subtree begins: in depths 0 1 2 1 0, the first node's subtree is the next three.
  int const depth = n->depth();
  if (me_too)
    {
      Mapping_tree::erase(Mapping_tree::quota(n->space()), m);
      t->flush(m, depth, false, begin, end);
    }
  else
    t->flush(n->link(), depth, true, begin, end);
}

// A destination in the root pager is never in the database: it has no nodes.
int Mapdb::find_src_and_dst(Treemap *t, Mem_space *src, Mword src_key, Mword src_va,
                            Mem_space *dst, Mword dst_key, Mword dst_va, Frame *src_frame,
                            Frame *dst_frame)
{
  // A frame still held here would be overwritten and its lock lost.
  assert(!src_frame->frame);
  assert(!dst_frame->frame);
  if (Mapdb_env::get()->is_varda0(dst))
    return -1;

  int const r = t->find_src_and_dst(src, src_key, src_va, dst, dst_key, dst_va, src_frame,
                                    dst_frame);
  if (r < 0)
    {
      // One side may have been found and locked although the other is missing; clearing an empty
      // result is harmless.
      src_frame->clear();
      dst_frame->clear();
    }
  return r;
}
