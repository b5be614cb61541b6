/*
 * Implements a sparse two-level table of capability entries: a directory points to pages of
 * entries, and both levels are created on demand and charged to a quota. Insertion looks up the
 * entry, or first gathers all missing pages in a reserve so that a shortage leaves no half-built
 * path. Pages are zeroed before their pointers are published with release order, since readers
 * follow them without a lock. A summary word with one bit per group of directory entries lets
 * scans, including the destructor's, skip empty groups.
 */
#include "kern/obj_space.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/kmem_alloc.h"
#include "kern/page_info.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "lib/libc_k/string_ops.h"

namespace {

Mword dir_index(Mword index) { return index >> Obj_space::Page_shift; }
// Masking works as a remainder only because Page_entries is a power of two.
Mword page_index(Mword index) { return index & (Obj_space::Page_entries - 1); }
Mword group_bit(Mword dir_entry) { return Mword(1) << (dir_entry >> Obj_space::Dir_group_shift); }

// Pages are published only zeroed (entry reads them without a lock).
template<typename T>
void publish(T **p, T *v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

}

void Obj_space::Entry::set(Kobject_iface *o, Unsigned8 r)
{
  rights_byte = r & Cap_byte_rights;
  // The operation rights share the word with the object pointer, so the pointer's bits under
  // Cap_op_rights must be zero.
  __atomic_store_n(&obj, reinterpret_cast<Mword>(o) | (r & Cap_op_rights), __ATOMIC_RELAXED);
}

Obj_space::Entry *Obj_space::Entry::of(Link *l)
{
  return reinterpret_cast<Entry *>(reinterpret_cast<char *>(l) - __builtin_offsetof(Entry, link));
}

Obj_space::~Obj_space()
{
  if (!_dir)
    return;

  // Starting at 0 and stepping by whole pages keeps i on a page's first index. The directory is
  // freed last because the scan reads it.
  for (Mword i = 0; (i = next_populated(i, Map_max)) < Map_max; i += Page_entries)
    {
      Entry *const page = _dir[dir_index(i)];
      // The record may be missing, because alloc_page carries on when it cannot get one.
      Page_info *const info = Page_info::remove(page_info_table(), Page_info::key_of(Address(page)));
      if (info)
        Page_info::free(info);
      else
        printf(KERNEL_WARNING_PREFIX "could not find debug info for page %p\n", static_cast<void *>(page));
      free_table_page(page);
    }
  free_table_page(_dir);
}

void *Obj_space::alloc_table_page()
{
  // The quota is charged before memory is taken, and the charge is returned if the allocator
  // fails, so a null result costs nothing.
  if (!_quota->alloc(Table_page_size))
    return nullptr;

  void *const p = Kmem_alloc::allocator()->alloc(Table_page_size);
  if (!p)
    {
      _quota->free(Table_page_size);
      return nullptr;
    }
  Libc_k::memset(p, 0, Table_page_size);
  return p;
}

void Obj_space::free_table_page(void *p)
{
  Kmem_alloc::allocator()->free(Table_page_size, p);
  _quota->free(Table_page_size);
}

// Falls back to a fresh allocation when there is no reserve or it has run empty.
void *Obj_space::alloc_table_page(Page_reserve *reserve)
{
  void *const p = reserve ? reserve->get() : nullptr;
  return p ? p : alloc_table_page();
}

Obj_space::Page_reserve::~Page_reserve() { release(); }

void Obj_space::Page_reserve::release()
{
  while (void *const p = get())
    _space->free_table_page(p);
}

bool Obj_space::Page_reserve::take(Mword count)
{
  for (; count; --count)
    {
      void **const p = static_cast<void **>(_space->alloc_table_page());
      if (!p)
        {
          // Gives back everything the reserve holds, including pages from an earlier take.
          release();
          return false;
        }
      *p = _pages;
      // The list runs through the first word of each page; get clears that word again, so a page
      // leaves the reserve fully zeroed.
      _pages = p;
    }
  return true;
}

void *Obj_space::Page_reserve::get()
{
  void **const p = static_cast<void **>(_pages);
  if (!p)
    return nullptr;
  _pages = *p;
  *p = nullptr;
  return p;
}

// The count is 2 when the directory is missing as well, 1 when only the page is, and 0 for an
// existing entry or an index out of range.
Mword Obj_space::pages_missing(Mword index) const
{
  if (index >= Map_max || entry(index))
    return 0;
  return _dir ? 1 : 2;
}

// Finds pages, not used entries: an index whose page exists is returned unchanged even if its
// entry is empty.
Mword Obj_space::next_populated(Mword index, Mword end) const
{
  Entry *const *const dir = __atomic_load_n(&_dir, __ATOMIC_ACQUIRE);
  Mword const populated = __atomic_load_n(&_populated, __ATOMIC_RELAXED);
  for (Mword d = dir_index(index); dir && index < end && (d << Page_shift) < end;)
    {
      // The summary's bits from d's part on; the lowest set one is the
      // next part to look into.
      Mword const ahead = populated >> (d >> Dir_group_shift);
      if (!ahead)
        break;
      // If d lies in group 3 and ahead is binary 100, the scan jumps to the first directory entry
      // of group 5. With bit 0 set, the group's entries are tested one by one.
      if (!(ahead & 1))
        d = ((d >> Dir_group_shift) + __builtin_ctz(ahead)) << Dir_group_shift;
      else if (__atomic_load_n(&dir[d], __ATOMIC_ACQUIRE))
        return d == dir_index(index) ? index : d << Page_shift;
      else
        ++d;
    }
  return end;
}

// Creates the second-level page for index (and the first level when it is
// missing) and records its owner for the debugger.
Obj_space::Entry *Obj_space::alloc_page(Mword index, Page_reserve *reserve)
{
  if (!_dir)
    {
      Entry **const dir = static_cast<Entry **>(alloc_table_page(reserve));
      if (!dir)
        return nullptr;
      publish(&_dir, dir);
    }

  Entry *const page = static_cast<Entry *>(alloc_table_page(reserve));
  if (!page)
    return nullptr;

  Page_info *const info = Page_info::alloc();
  if (info)
    {
      info->key = Page_info::key_of(Address(page));
      info->owner_slot = index & ~Mword(Page_entries - 1);
      info->owner = this;
      Page_info::insert(page_info_table(), info);
    }
  else
    printf(KERNEL_WARNING_PREFIX "oom: could not allocate debug info fo page %p\n", static_cast<void *>(page));

  // The group bit is set before the page pointer is published, so a scan may see the bit without
  // the page; it therefore tests the pointer too.
  __atomic_or_fetch(&_populated, group_bit(dir_index(index)), __ATOMIC_RELAXED);
  publish(&_dir[dir_index(index)], page);
  return page;
}

bool Obj_space::alloc_dir()
{
  if (_dir)
    return true;
  Entry **const dir = static_cast<Entry **>(alloc_table_page());
  if (!dir)
    return false;
  publish(&_dir, dir);
  return true;
}

Obj_space::Entry *Obj_space::alloc_entry(Mword index, Page_reserve *reserve)
{
  if (index >= Map_max)
    return nullptr;
  if (Entry *const e = entry(index))
    return e;

  // The pages come together or not at all.
  if (!reserve)
    {
      Page_reserve own(this);
      // The nested call passes a reserve and so recurses only once. Pages left unused go back when
      // own is destroyed.
      return own.take(pages_missing(index)) ? alloc_entry(index, &own) : nullptr;
    }

  Entry *const page = alloc_page(index, reserve);
  return page ? &page[page_index(index)] : nullptr;
}

Obj_space::Status Obj_space::v_insert(Kobject_iface *o, Mword index, Page_order order,
                                      Unsigned8 rights, Entry **out)
{
  assert(order == Page_order(0));
  // An index beyond the table also yields null here and is reported as Insert_err_nomem.
  Entry *const e = alloc_entry(index);
  if (!e)
    return Insert_err_nomem;

  *out = e;
  if (!e->present())
    {
      e->set(o, rights);
      return Insert_ok;
    }
  if (e->iface() != o)
    return Insert_err_exists;

  Unsigned8 const old = e->rights();
  // Rights only grow: old 1 with new 2 is stored as 3, while old 3 with new 1 changes nothing.
  if ((old | rights) == old)
    return Insert_warn_exists;
  e->set(o, old | rights);
  return Insert_warn_attrib_upgrade;
}
