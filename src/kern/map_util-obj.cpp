#include "kern/map_util-obj.h"

#include <stdio.h>

#include "kern/kobject_iface.h"
#include "kern/kobject_mapdb.h"
#include "kern/obj_space.h"
#include "kern/panic.h"

namespace {

typedef Obj_space::Entry Entry;

enum : Mword
{
  Map_max = Obj_space::Map_max,
  Page_entries = Obj_space::Page_entries,
  Map_control_cap_rights = 0xf0,  // control bits that are capability rights bits 4 to 7
};

// The slots from index to the end of its table page.
Mword to_page_end(Mword index) { return Page_entries - (index & (Page_entries - 1)); }

Mword min(Mword a, Mword b) { return a < b ? a : b; }

// The mapping locks of one or two objects, the one at the lower address
// taken first; released in the opposite order.
class Mapping_locks final
{
public:
  Mapping_locks(Kobject_mappable *a, Kobject_mappable *b)
  {
    if (b == a)
      b = nullptr;
    if (b && b < a)
      {
        Kobject_mappable *const t = a;
        a = b;
        b = t;
      }
    _first = lock(a);
    _second = lock(b);
  }

  ~Mapping_locks()
  {
    unlock(_second);
    unlock(_first);
  }

  Mapping_locks(Mapping_locks const &) = delete;
  Mapping_locks &operator=(Mapping_locks const &) = delete;

private:
  static Switch_lock *lock(Kobject_mappable *m)
  {
    if (!m || m->mapping_lock.lock() != Switch_lock::Locked)
      return nullptr;
    return &m->mapping_lock;
  }

  static void unlock(Switch_lock *l)
  {
    if (l)
      l->unlock();
  }

  Switch_lock *_first;
  Switch_lock *_second;
};

Kobject_iface *iface_of(Mword obj_word) { return reinterpret_cast<Kobject_iface *>(obj_word & ~Mword(Cap_op_rights)); }

Mword load_obj(Entry const *e) { return __atomic_load_n(&e->obj, __ATOMIC_RELAXED); }

// The rights a source entry passes on with the map's rights.
Unsigned8 mapped_rights(Entry const *se, Unsigned8 rights) { return se->rights() & rights; }

// The table pages of to that a map would create: one per target page
// with a mappable source capability, and the first level. Within one space
// a map to higher indices fills slots it reaches later as sources; those
// are taken as mappable, so the reserve may be larger than what is used.
Mword pages_needed(Obj_space *from, Mword s, Mword n, Obj_space *to, Mword r, Unsigned8 rights)
{
  Mword const first_target = r;
  bool const refills = from == to && s < r;
  Mword pages = 0;
  Mword last_page = ~Mword(0);
  while (n > 0 && (s | r) < Map_max)
    {
      Entry const *const se = from->entry(s);
      bool const may_fill = refills && s >= first_target;
      Mword step = (se || may_fill) ? 1 : min(n, to_page_end(s));
      if (refills && s < first_target)
        step = min(step, first_target - s);
      bool const mappable = may_fill || (se && se->present() && (mapped_rights(se, rights) & Cap_right));
      if (mappable && (r >> Obj_space::Page_shift) != last_page)
        {
          Mword const missing = to->pages_missing(r);
          // Only the first page taken can need the first level as well.
          pages += (missing && pages) ? 1 : missing;
          last_page = r >> Obj_space::Page_shift;
        }
      s += step;
      r += step;
      n -= step;
    }
  return pages;
}

enum Slot_result { Skipped, Mapped, Failed };

// The destination de already names the source's object: its rights grow by
// nr (or, through another interface of the object, become nr), and a grant
// takes the source away. Nothing of the object's other capabilities changes.
void map_onto_same_object(Kobject_iface *si, Kobject_iface *iface, Entry *se, Entry *de,
                          Unsigned8 nr, bool grant, Reap_list *reap)
{
  Kobject_mappable *const m = si->map_root();
  bool const was_counted = de->counted();
  de->set(iface, de->iface() == iface ? Unsigned8(de->rights() | nr) : nr);
  bool empty = m->recount(de, was_counted);
  if (grant && !empty)
    empty = m->remove(se, false);
  if (empty)
    si->initiate_deletion(reap);
}

// Maps the capability at se (slot s of from) to slot r of to.
Slot_result map_one(Entry *se, Obj_space *from, Mword s, Obj_space *to, Mword r,
                    Reap_list *reap, bool grant, Unsigned8 rights, Obj_space::Page_reserve *reserve)
{
  Mword const sw = load_obj(se);
  if (sw < 4 || !(mapped_rights(se, rights) & Cap_right))
    return Skipped;

  Entry *const de = to->alloc_entry(r, reserve);
  if (!de)
    return Failed;

  Kobject_iface *const si = iface_of(sw);
  Kobject_mappable *const so = si->map_root();
  Mword const dw = load_obj(de);
  Kobject_iface *const di = dw >= 4 ? iface_of(dw) : nullptr;
  Kobject_mappable *const dobj = di ? di->map_root() : nullptr;

  Mapping_locks locks(so, dobj);
  // Either slot may have changed before the locks were held.
  if (load_obj(se) != sw || load_obj(de) != dw)
    return Skipped;

  Unsigned8 const nr = mapped_rights(se, rights);
  if (!(nr & Cap_right))
    return Skipped;

  // A map that withholds object-specific rights may hand out another interface.
  Unsigned8 const passed = rights & (Cap_counted | Cap_obj_rights);
  Kobject_iface *const iface = (se->rights_byte & (Cap_counted | Cap_obj_rights) & ~passed)
                               ? si->downgrade(Unsigned8(~passed)) : si;

  if (de == se)
    // A capability mapped onto itself stays as it is.
    return Mapped;

  if (dobj == so)
    {
      map_onto_same_object(si, iface, se, de, nr, grant, reap);
      return Mapped;
    }

  // A capability of another object in the slot goes first, with every
  // capability of its object when it has the delete right.
  if (di && dobj->remove(de, true))
    di->initiate_deletion(reap);

  Entry *e;
  if (to->v_insert(iface, r, 0, nr, &e) != Obj_space::Insert_ok)
    {
      printf(KERNEL_WARNING_PREFIX "map (%s) skipping area (%p): %08lx -> %p: %08lx(%lx)",
             "Obj_space", static_cast<void *>(from), (unsigned long)s, static_cast<void *>(to),
             (unsigned long)r, 1ul);
      return Skipped;
    }

  if (!grant)
    so->insert(de);
  else if (so->move(se, de, se->counted()))
    si->initiate_deletion(reap);
  return Mapped;
}

}

Mword obj_map(Obj_space *from, Mword s, Mword count, Obj_space *to, Mword r,
              Reap_list *reap, bool grant, Unsigned8 rights)
{
  // Every table page the map needs is had first, so that a map beyond the
  // quota fails before it changes anything.
  Obj_space::Page_reserve reserve(to);
  if (!reserve.take(pages_needed(from, s, count, to, r, rights)))
    return Map_failed;

  bool nothing_mapped = true;
  Mword n = count;
  while (n > 0 && (s | r) < Map_max)
    {
      Entry *const se = from->entry(s);
      Mword step = 1;
      if (!se)
        step = min(n, to_page_end(s));
      else
        switch (map_one(se, from, s, to, r, reap, grant, rights, &reserve))
          {
          case Failed:
            return Map_failed;
          case Mapped:
            nothing_mapped = false;
            break;
          case Skipped:
            break;
          }
      s += step;
      r += step;
      n -= step;
    }

  if (!nothing_mapped)
    return Map_done;

  printf(KERNEL_WARNING_PREFIX "nothing mapped: (%s) from [%p]: %08lx size: %08lx to [%p]\n",
         "Obj_space", static_cast<void *>(from), (unsigned long)s, (unsigned long)count,
         static_cast<void *>(to));
  return Map_nothing;
}

Mword map_obj_fpage(Obj_space *from, q7_fpage f, Obj_space *to, q7_fpage w, Map_control c,
                    Reap_list *reap)
{
  Fpage_fit fit;
  if (!fit_fpage(f, w, c, q7_fpage::Obj, &fit))
    return Map_done;

  Unsigned8 const rights = Unsigned8(f.rights() | ((c.raw() & Map_control_cap_rights) ^ Cap_counted));
  return obj_map(from, fit.send, fit.size(), to, fit.rcv, reap, c.grant(), rights);
}

Mword unmap_obj_fpage(Obj_space *space, q7_fpage f, Mword control, Reap_list *reap)
{
  unsigned order;
  f.size_order(q7_fpage::Obj, &order);
  Mword const count = Mword(1) << order;
  return unmap_obj_range(space, f.base() & ~(count - 1), count, Unsigned8(f.rights()), control, reap);
}

namespace {

// Revokes rights from the capability at e, with the unmap control word c.
void unmap_one(Entry *e, Unsigned8 rights, Mword c, Reap_list *reap)
{
  Mword const w = load_obj(e);
  if (w < 4)
    return;

  Kobject_iface *const o = iface_of(w);
  Kobject_mappable *const m = o->map_root();
  Mapping_locks locks(m, nullptr);
  if (load_obj(e) != w)
    return;

  bool empty;
  if (rights & Cap_right)
    empty = m->remove(e, c & Unmap_delete_all);
  else
    {
      bool const was_counted = e->counted();
      e->set(o, e->rights() & Unsigned8(~rights));
      empty = m->recount(e, was_counted);
    }
  if (empty)
    o->initiate_deletion(reap);
}

}

Mword unmap_obj_range(Obj_space *space, Mword s, Mword count, Unsigned8 rights,
                      Mword control, Reap_list *reap)
{
  // Only the space's own capabilities are ever affected here.
  if (!(control & Unmap_self) || s >= Map_max || count == 0 || s + count < s)
    return 0;

  Mword const end = min(s + count, Map_max);
  for (Mword i = s; i < end;)
    {
      Entry *const e = space->entry(i);
      if (!e)
        {
          i = space->next_populated(i, end);
          continue;
        }
      unmap_one(e, rights, control, reap);
      ++i;
    }
  return 0;
}

bool map_obj_initially(Kobject_iface *o, Obj_space *table, Mword i, Reap_list *reap)
{
  Entry *const e = table->alloc_entry(i);
  if (!e)
    return false;

  Kobject_mappable *const m = o->map_root();
  Mword const w = load_obj(e);
  if (w >= 4 && iface_of(w)->map_root() != m)
    unmap_obj_range(table, i, 1, Cap_right | Cap_op_rights | Cap_delete,
                    Unmap_self | Unmap_delete_all, reap);

  Mapping_locks locks(m, nullptr);
  Mword const now = load_obj(e);
  if (now < 4)
    {
      e->set(o, Cap_all_rights);
      m->insert(e);
      return true;
    }
  // Another object got the slot meanwhile.
  if (iface_of(now)->map_root() != m)
    return false;

  // The slot names the object already (through this or another of its
  // interfaces): it gets this interface and every right.
  bool const was_counted = e->counted();
  e->set(o, Cap_all_rights);
  m->recount(e, was_counted);
  return true;
}
