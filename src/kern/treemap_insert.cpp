#include "kern/treemap.h"

#include "kern/assert.h"
#include "kern/ram_quota.h"

// Adds a mapping below parent: at this level when size is this level's page
// size, else one level down, in the sub-treemap that holds the parent's
// smaller children (created here, paid by pspace, and removed again when the
// insert below fails, so that a failure leaves the lists as they were).
Mapping *Treemap::insert(Treemap_slot *f, Mapping_tree::Iterator parent, Mem_space *pspace,
                         Mword pva, Mem_space *space, Mword va, Mword key, Mword size)
{
  if (size == pages_per_frame())
    return add_child(f, parent, space, va);

  Mapping **const own_link = *parent ? (*parent)->link() : &f->head;
  bool const created = !*own_link || !(*own_link)->is_subtree();
  if (created)
    {
      assert(_sub_shifts_num > 0);
      Ram_quota *const q = Mapping_tree::quota(pspace);
      Mapping_tree::Iterator const x = Mapping_tree::insert_after(&f->head, q, parent);
      if (!*x)
        return nullptr;
      Treemap *const s = create(_page_shift, pspace, pva, _sub_shifts, _sub_shifts_num);
      if (!s)
        {
          Mapping_tree::erase(q, x);
          return nullptr;
        }
      (*x)->set_subtree(s);
    }

  Treemap *const s = (*own_link)->subtree();
  Mword const rel = offset_in_frame(key);
  Treemap_slot *const sub = s->frame(s->trunc_to_page(rel));
  bool const taken = sub->acquire();
  Mapping *const n = s->insert(sub, Mapping_tree::null_iterator(), pspace,
                               pva + (rel & ~(s->pages_per_frame() - 1)), space, va, rel, size);
  sub->release(taken);

  if (!n && created)
    {
      destroy(s);
      Mapping_tree::erase(Mapping_tree::quota(pspace), own_link);
    }
  return n;
}

// A mapping of this level's page size, charged to space, below parent.
Mapping *Treemap::add_child(Treemap_slot *f, Mapping_tree::Iterator parent, Mem_space *space,
                            Mword va)
{
  return add_child(f, parent, space, Mapping_tree::quota(space), va);
}

// A loop instead of insert()'s recursion: a first-touch fault served by the
// root pager comes here, with the sub-treemaps below the root mostly there.
// The frames go in the order insert() takes and releases them.
Mapping *Treemap::insert_root_page(Treemap_slot *f, Mem_space *space, Mword va, Mword key)
{
  Treemap_slot *held[Mapdb::Max_num_page_sizes];
  unsigned levels = 0;
  Treemap *t = this;
  Mapping *n;
  for (;;)
    {
      if (!t->_page_shift)
        {
          n = t->add_child(f, Mapping_tree::null_iterator(), space, Mapping_tree::quota(space),
                           va);
          break;
        }
      Mapping *const head = f->head;
      if (!head || !head->is_subtree())
        {
          Mword const pva = t->_page_offset + (t->trunc_to_page(key) << t->_page_shift);
          n = t->insert(f, Mapping_tree::null_iterator(), _owner_id, pva, space, va, key, 1);
          break;
        }
      key = t->offset_in_frame(key);
      t = head->subtree();
      f = t->frame(t->trunc_to_page(key));
      held[levels++] = f->acquire() ? f : nullptr;
    }
  while (levels)
    if (Treemap_slot *const h = held[--levels])
      h->lock.unlock();
  return n;
}

// Moves the mapping to new_space at new_va. Its node, its own sub-treemap
// node and everything that sub-treemap owns change payer together, so that
// the charges later released to the new space are the ones it was charged.
bool Treemap::grant(Mapping_tree::Iterator it, Mem_space *new_space, Mword new_va)
{
  Mapping *const m = *it;
  if (!m)
    return false;  // the root has no node that could move

  Mapping *const p = m->next();
  Treemap *const own = p && p->is_subtree() ? p->subtree() : nullptr;
  Ram_quota *const from = Mapping_tree::quota(m->space());
  Ram_quota *const to = Mapping_tree::quota(new_space);
  if (from != to)
    {
      Mword const bytes = sizeof(Mapping) + (own ? sizeof(Mapping) + own->quota_size() : 0);
      if (!to->alloc(bytes))
        return false;
      from->free(bytes);
    }

  m->set_mapping(new_space, m->depth(), new_va >> _page_shift);
  if (own)
    own->set_owner(new_space, new_va & ~(pages_per_frame() - 1));
  return true;
}
