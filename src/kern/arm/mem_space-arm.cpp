// Stage-2 tables of user address spaces: a 4-entry level-1 table over the
// 32-bit input range, level-2 and level-3 tables of 512 entries created on
// the way and charged to the space's quota.

#include "kern/mem_space.h"

#include <string.h>

#include "kern/assert.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/kmem_slab.h"
#include "kern/ram_quota.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/vmid_alloc.h"
#include "types/static_object.h"

namespace {

using namespace Stage2_pte;

enum : unsigned
{
  L1_shift = 30,     // orders at and above: a level-1 entry
  L2_shift = 21,     // orders at and above: a level-2 entry
  Page_shift = Config::PAGE_SHIFT,
};

enum : Mword
{
  L1_index_shift = 18,   // page number bits of the level-1 index
  L2_index_shift = 9,
  Index_mask = 0x1ff,
};

static_assert(Unsigned64(Mem_space::No_vmid) == Unsigned64(Vmid_alloc::No_vmid));

Static_object<Kmem_slab> l1_slab;

// The table an entry of level 1 or 2 points to.
Unsigned64 *table_of(Unsigned64 e)
{
  return reinterpret_cast<Unsigned64 *>(Kmem::phys_to_virt(Address(output_address(e))));
}

// The bytes below order in an address: the offset inside a page or block.
Address offset_in(Address a, Page_order order) { return a & ((Address(1) << order) - 1); }

enum : unsigned { Run = 8 };

// Whether one of the eight entries from e on is valid: one test for eight
// (the valid bit is in the low word).
bool any_valid_of_run(Unsigned64 const *e)
{
  return (Mword(e[0]) | Mword(e[1]) | Mword(e[2]) | Mword(e[3]) | Mword(e[4]) | Mword(e[5])
          | Mword(e[6]) | Mword(e[7])) & Valid;
}

// The first index from i on whose entry is valid in table, or
// Table_entries; parent is the entry above it, whose summary says which
// parts to look into.
unsigned next_valid(Unsigned64 const *table, Unsigned64 parent, unsigned i)
{
  while (i < Mem_space::Table_entries)
    {
      unsigned const part_end = (i | (Part_entries - 1)) + 1;
      if (Mword(parent) & part_bit(i))
        for (; i < part_end; ++i)
          {
            if (!(i & (Run - 1)) && !any_valid_of_run(&table[i]))
              i += Run - 1;
            else if (is_valid(table[i]))
              return i;
          }
      i = part_end;
    }
  return Mem_space::Table_entries;
}

}

void Mem_space::init_slab()
{
  l1_slab.construct(L1_size, L1_size, "Mem_space L1");
}

bool Mem_space::init_user_tables()
{
  if (!_quota->alloc(L1_size))
    return false;

  auto l1 = static_cast<Unsigned64 *>(l1_slab->alloc());
  if (!l1)
    {
      _quota->free(L1_size);
      return false;
    }
  for (unsigned i = 0; i < L1_entries; ++i)
    l1[i] = 0;
  _l1 = l1;
  _vmid_words.table_phys = Kmem::virt_to_phys(reinterpret_cast<Address>(l1));
  return true;
}

// A zeroed table charged to the space, its physical address in phys; null
// when the quota refuses or no memory is left (nothing stays charged).
Unsigned64 *Mem_space::alloc_table(Unsigned64 *phys)
{
  if (!_quota->alloc(Table_size))
    return nullptr;

  auto t = static_cast<Unsigned64 *>(Kmem_alloc::allocator()->alloc(Table_size));
  if (!t)
    {
      _quota->free(Table_size);
      return nullptr;
    }
  memset(t, 0, Table_size);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  *phys = Kmem::virt_to_phys(reinterpret_cast<Address>(t));
  return t;
}

// Gives a level-2 or level-3 table back and releases its charge.
void Mem_space::free_table(Unsigned64 *table)
{
  Kmem_alloc::allocator()->free(Table_size, table);
  _quota->free(Table_size);
}

// The table below entry e, created when missing and create is set. A block
// in the way fails with Insert_err_exists, a missing table with
// Insert_err_nomem when it cannot be created (or with Insert_ok when
// create is not set).
Unsigned64 *Mem_space::next_table(Unsigned64 *e, bool create, Status *failed)
{
  if (is_table(*e))
    return table_of(*e);
  if (is_valid(*e))
    {
      *failed = Insert_err_exists;
      return nullptr;
    }
  if (!create)
    return nullptr;

  Unsigned64 phys;
  Unsigned64 *t = alloc_table(&phys);
  if (!t)
    {
      *failed = Insert_err_nomem;
      return nullptr;
    }
  write_entry(e, Stage2_pte::table(phys));
  return t;
}

// Records in table entry e that the table below may hold a valid entry
// at index; the walk ignores the bits, so no TLB entry can be stale.
void Mem_space::note_filled(Unsigned64 *e, unsigned index) const
{
  if (!(*e & part_bit(index)))
    write_entry(e, *e | part_bit(index));
}

// The entry for page at the level of order, or null with the reason in
// *failed (see next_table). With create the tables above it count the
// entry as filled, whether or not the caller fills it.
Unsigned64 *Mem_space::entry(Mword page, Page_order order, bool create, Status *failed)
{
  *failed = Insert_ok;
  if (!_l1)
    return nullptr;

  Unsigned64 *e = &_l1[page >> L1_index_shift];
  if (order >= L1_shift)
    return e;

  Unsigned64 *l2 = next_table(e, create, failed);
  if (!l2)
    return nullptr;
  unsigned const i2 = (page >> L2_index_shift) & Index_mask;
  if (create)
    note_filled(e, i2);
  e = &l2[i2];
  if (order >= L2_shift)
    return e;

  Unsigned64 *l3 = next_table(e, create, failed);
  if (!l3)
    return nullptr;
  unsigned const i3 = page & Index_mask;
  if (create)
    note_filled(e, i3);
  return &l3[i3];
}

// Stores an entry and orders the store before later table walks.
void Mem_space::write_entry(Unsigned64 *e, Unsigned64 v) const
{
  *reinterpret_cast<Unsigned64 volatile *>(e) = v;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void Mem_space::tlb_flush() const
{
  if (!has_vmid())
    return;
  Mem_space_hw::flush_vmid(
    (_vmid_words.table_phys & ~(Unsigned64(Vmid_alloc::Vmid_mask) << Vmid_alloc::Vttbr_vmid_shift))
    | ((_vmid_words.vmid & Vmid_alloc::Vmid_mask) << Vmid_alloc::Vttbr_vmid_shift));
}

int Mem_space::v_insert(Phys_addr phys, Mword page, Page_order order, Mword attr)
{
  return insert_leaf(phys, page, order, attr, false);
}

int Mem_space::v_insert_new(Phys_addr phys, Mword page, Page_order order, Mword attr)
{
  if (order != Page_shift)
    return insert_leaf(phys, page, order, attr, true);
  assert(cxx::is_zero(cxx::get_lsb(Phys_addr(phys), order)));
  return v_insert_new_page(page, Mword(phys >> Page_shift), attr);
}

// A page fault's page mostly has its level-2 and level-3 tables there
// already: the walk down to them and the entry's fill are done here at
// once, everything else by insert_leaf.
int Mem_space::v_insert_new_page(Mword page, Mword pfn, Mword attr)
{
  Unsigned64 *const e = small_entry(page);
  if (!e)
    return insert_new_page(page, pfn, attr);
  if (is_valid(*e))
    return Insert_err_exists;
  write_entry(e, leaf(Phys_addr(pfn) << Page_shift, attr & Attr_rights_mask,
                      (attr & Attr_type_mask) >> Attr_type_shift, true));
  return Insert_ok;
}

// v_insert_new_page where a table is missing or a block is in the way.
// Out of line, so that the walk before it needs no frame.
int Mem_space::insert_new_page(Mword page, Mword pfn, Mword attr)
{
  return insert_leaf(Phys_addr(pfn) << Page_shift, page, Page_shift, attr, true);
}

// The level-3 entry of page where both tables above it exist, counted as
// filled in the level-3 table's entry, else null. The level-1 entry counts
// its level-2 entry as filled since entry() made that. Of the table
// entries only the low words are read: they hold the tables' addresses
// and the bits tested.
inline Unsigned64 *Mem_space::small_entry(Mword page)
{
  if (!_l1)
    return nullptr;
  Unsigned64 *const e1 = &_l1[page >> L1_index_shift];
  Mword const t1 = Mword(*e1);
  if (!is_table(t1))
    return nullptr;
  unsigned const i2 = (page >> L2_index_shift) & Index_mask;
  Unsigned64 *const e2 = &table_of(t1)[i2];
  Mword const t2 = Mword(*e2);
  if (!is_table(t2))
    return nullptr;
  unsigned const i3 = page & Index_mask;
  Unsigned64 *const e = &table_of(t2)[i3];
  note_filled(e2, i3);
  return e;
}

int Mem_space::insert_leaf(Phys_addr phys, Mword page, Page_order order, Mword attr, bool only_new)
{
  Virt_addr virt = Virt_addr(page << Page_shift);
  assert(cxx::is_zero(cxx::get_lsb(Phys_addr(phys), order)));
  assert(cxx::is_zero(cxx::get_lsb(Virt_addr(virt), order)));

  Status failed;
  Unsigned64 *e = entry(page, order, true, &failed);
  if (!e)
    return failed;

  bool const page_level = order < L2_shift;
  Mword const rights = attr & Attr_rights_mask;
  Mword const type = (attr & Attr_type_mask) >> Attr_type_shift;
  Unsigned64 const old = *e;
  if (!is_valid(old))
    {
      write_entry(e, leaf(phys, rights, type, page_level));
      return Insert_ok;
    }
  if (only_new)
    return Insert_err_exists;

  // A table at a block level holds smaller mappings: never overwrite it.
  if (!page_level && is_table(old))
    return Insert_err_exists;
  if (output_address(old) != phys)
    return Insert_err_exists;

  Unsigned64 const updated = leaf(phys, rights | rights_of(old), type, page_level);
  if (updated == old)
    return Insert_warn_exists;

  // A new memory type must not meet the old one in a TLB: break first.
  if (type_of(old) != type || (attr & Attr_force))
    {
      write_entry(e, 0);
      tlb_flush();
    }
  write_entry(e, updated);
  tlb_flush();
  return Insert_warn_attrib_upgrade;
}

int Mem_space::v_lookup(Mword page, Phys_addr *phys, Page_order *order, Mword *attr) const
{
  *order = L1_shift;
  if (!_l1)
    return 0;

  Unsigned64 e = _l1[page >> L1_index_shift];
  if (is_table(e))
    {
      *order = L2_shift;
      e = table_of(e)[(page >> L2_index_shift) & Index_mask];
      if (is_table(e))
        {
          *order = Page_shift;
          e = table_of(e)[page & Index_mask];
        }
    }
  if (!is_valid(e))
    return 0;

  *phys = output_address(e) & ~Unsigned64(offset_in(~Address(0), *order));
  *attr = rights_of(e) | (type_of(e) << Attr_type_shift);
  return 1;
}

namespace {

// The first page of the entry after the one that holds page, at the level
// whose entries span 2^shift pages.
Mword next_entry_page(Mword page, unsigned shift) { return ((page >> shift) + 1) << shift; }

}

Mword Mem_space::next_mapped_page(Mword page, Mword end) const
{
  if (!_l1)
    return end;

  while (page < end)
    {
      Unsigned64 const e1 = _l1[page >> L1_index_shift];
      if (!is_table(e1))
        {
          if (is_valid(e1))
            return page;
          page = next_entry_page(page, L1_index_shift);
          continue;
        }
      Unsigned64 const *const l2 = table_of(e1);
      unsigned const i2 = next_valid(l2, e1, (page >> L2_index_shift) & Index_mask);
      Mword const l1_base = (page >> L1_index_shift) << L1_index_shift;
      if (i2 == Table_entries)
        {
          page = next_entry_page(page, L1_index_shift);
          continue;
        }
      Mword const at = l1_base + (Mword(i2) << L2_index_shift);
      if (at > page)
        page = at;
      if (!is_table(l2[i2]))
        return page < end ? page : end;
      unsigned const i3 = next_valid(table_of(l2[i2]), l2[i2], page & Index_mask);
      if (i3 < Table_entries)
        {
          page = (page & ~Index_mask) + i3;
          return page < end ? page : end;
        }
      page = next_entry_page(page, L2_index_shift);
    }
  return end;
}

// The entry for page at the level of order as far as the tables reach,
// else null; the walk of a delete, which creates nothing.
Unsigned64 *Mem_space::present_entry(Mword page, Page_order order) const
{
  if (!_l1)
    return nullptr;
  Unsigned64 *e = &_l1[page >> L1_index_shift];
  if (order >= L1_shift)
    return e;
  if (!is_table(*e))
    return nullptr;
  e = &table_of(*e)[(page >> L2_index_shift) & Index_mask];
  if (order >= L2_shift)
    return e;
  if (!is_table(*e))
    return nullptr;
  return &table_of(*e)[page & Index_mask];
}

// Makes t the level-3 table of page's range; false when the range has
// none. The level-1 entry counts the table as filled once, when it is
// found; the caller notes each entry it fills in t->above.
bool Mem_space::find_run_table(Mword page, Run_table *t) const
{
  if (!_l1)
    return false;
  Mword const range = page >> L2_index_shift;
  Unsigned64 *const e1 = &_l1[page >> L1_index_shift];
  if (!is_table(*e1))
    return false;
  unsigned const i2 = range & Index_mask;
  Unsigned64 *const e2 = &table_of(*e1)[i2];
  if (!is_table(*e2))
    return false;
  note_filled(e1, i2);
  *t = Run_table { range, e2, table_of(*e2) };
  return true;
}

// The level-3 entry of page through t, or null when its range has no
// level-3 table. Inline: the pages of a run mostly stay in t's range.
inline Unsigned64 *Mem_space::run_entry(Mword page, Run_table *t) const
{
  if ((page >> L2_index_shift) != t->range && !find_run_table(page, t))
    return nullptr;
  return &t->table[page & Index_mask];
}

int Mem_space::v_lookup(Mword page, Run_table *t, Phys_addr *phys, Page_order *order,
                        Mword *attr) const
{
  Unsigned64 const *const e = run_entry(page, t);
  if (!e)
    return Mem_space::v_lookup(page, phys, order, attr);
  *order = Page_shift;
  if (!is_valid(*e))
    return 0;
  *phys = output_address(*e);
  *attr = rights_of(*e) | (type_of(*e) << Attr_type_shift);
  return 1;
}

int Mem_space::v_insert_new(Phys_addr phys, Mword page, Mword attr, Run_table *t)
{
  Unsigned64 *const e = run_entry(page, t);
  if (!e)
    return insert_leaf(phys, page, Page_shift, attr, true);
  note_filled(t->above, page & Index_mask);
  if (is_valid(*e))
    return Insert_err_exists;
  write_entry(e, leaf(phys, attr & Attr_rights_mask, (attr & Attr_type_mask) >> Attr_type_shift,
                      true));
  return Insert_ok;
}

bool Mem_space::page_free(Mword page, Run_table *t) const
{
  if (Unsigned64 const *const e = run_entry(page, t))
    return !is_valid(*e);
  Phys_addr phys;
  Page_order order;
  Mword attr;
  return !Mem_space::v_lookup(page, &phys, &order, &attr);
}

int Mem_space::v_delete(Mword page, Mword rights, Run_table *t)
{
  Unsigned64 *const e = run_entry(page, t);
  if (!e)
    return v_delete(page, Page_shift, rights);
  if (is_valid(*e))
    revoke(e, rights);
  return 0;
}

// Takes rights from the valid entry e as v_delete does; true when it changed.
bool Mem_space::revoke(Unsigned64 *e, Mword rights) const
{
  Unsigned64 v = *e;
  if (rights & R_r)
    v = 0;
  else
    {
      if (rights & R_w)
        v &= ~Unsigned64(S2ap_write);
      if (rights & R_x)
        v |= Xn;
    }
  if (v == *e)
    return false;
  write_entry(e, v);
  return true;
}

int Mem_space::v_delete(Mword page, Page_order order, Mword rights)
{
  Virt_addr virt = Virt_addr(page << Page_shift);
  assert(cxx::is_zero(cxx::get_lsb(Virt_addr(virt), order)));

  Unsigned64 *e = present_entry(page, order);
  // A table at a block level is no mapping of this order.
  if (!e || !is_valid(*e) || (order >= L2_shift && is_table(*e)))
    return 0;
  if (revoke(e, rights))
    tlb_flush();
  return 0;
}

Address Mem_space::virt_to_phys(Unsigned64 const *l1, Address virt)
{
  Unsigned64 e = l1[virt >> L1_shift];
  Page_order order = L1_shift;
  if (is_table(e))
    {
      order = L2_shift;
      e = table_of(e)[(virt >> L2_shift) & Index_mask];
      if (is_table(e))
        {
          order = Page_shift;
          e = table_of(e)[(virt >> Page_shift) & Index_mask];
        }
    }
  if (!is_valid(e))
    return No_phys;
  return Address(output_address(e) & ~Unsigned64(offset_in(~Address(0), order)))
         + offset_in(virt, order);
}

Address Mem_space::walk(Address virt) const
{
  return _l1 ? virt_to_phys(_l1, virt) : No_phys;
}

int Mem_space::map_kernel_user_pages()
{
  struct User_page
  {
    Address virt;
    Address phys;
  };
  User_page const pages[] = {
    { Atomics_page_user, Mem_space_hw::atomics_page_phys() },
    { Syscall_page_user, _syscall_page_phys },
  };

  for (User_page const &p : pages)
    {
      Status failed;
      Unsigned64 *e = entry(p.virt >> Page_shift, Page_shift, true, &failed);
      if (!e)
        return -1;
      // Read-only and executable, normal write-back, inner shareable.
      write_entry(e, leaf(p.phys, R_r | R_x, Type_cached, true));
      tlb_flush();
    }
  return 0;
}

void Mem_space::init_kernel_space(Ram_quota *quota, Unsigned64 *l1)
{
  _quota = quota;
  _l1 = l1;
  Address phys = virt_to_phys(l1, reinterpret_cast<Address>(l1));
  _vmid_words.table_phys = phys == No_phys ? ~Unsigned64(0) : phys;
  _vmid_words.vmid = No_vmid;
}

Mem_space::~Mem_space()
{
  if (!_l1)
    return;

  for (unsigned i = 0; i < L1_entries; ++i)
    {
      if (!is_table(_l1[i]))
        continue;
      Unsigned64 *l2 = table_of(_l1[i]);
      for (unsigned j = next_valid(l2, _l1[i], 0); j < Table_entries; j = next_valid(l2, _l1[i], j + 1))
        if (is_table(l2[j]))
          free_table(table_of(l2[j]));
      free_table(l2);
    }
  l1_slab->free(_l1);
  _quota->free(L1_size);
}
