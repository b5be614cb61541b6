// Kernel-user memory: areas of zeroed kernel memory that a task also sees
// at an address of its choosing, where its threads' UTCBs live.

#include <string.h>

#include "kern/assert.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/kmem_slab.h"
#include "kern/ram_quota.h"
#include "kern/task.h"
#include "kern/arm/stage2_pte.h"
#include "types/static_object.h"

namespace {

enum : Mword
{
  Min_order = 12,
  Max_order = 17,
  Page = 0x1000,
  Superpage = 0x200000,
  Fpage_order_shift = 6,
  Fpage_order_mask = 0x3f,
  Fpage_base_mask = ~Mword(0xfff),
  Fpage_keep_mask = 0xfc0,       // the order bits of the recorded flexpage
  Fpage_type_memory = 0x10,
  Area_attr = Stage2_pte::R_r | Stage2_pte::R_w | Stage2_pte::R_u
              | (Stage2_pte::Type_cached << Mem_space::Attr_type_shift),
};

Static_object<Kmem_slab> ku_mem_slab;

}

void Ku_mem::init_slab()
{
  ku_mem_slab.construct(sizeof(Ku_mem), alignof(Ku_mem), "Ku_mem");
}

Ku_mem *Ku_mem::alloc(Ram_quota *quota)
{
  if (!quota->alloc(sizeof(Ku_mem)))
    return nullptr;
  void *r = ku_mem_slab->alloc();
  if (!r)
    quota->free(sizeof(Ku_mem));
  return static_cast<Ku_mem *>(r);
}

void Ku_mem::free(Ram_quota *quota, Ku_mem *m)
{
  ku_mem_slab->free(m);
  quota->free(sizeof(Ku_mem));
}

int Task::alloc_ku_mem(Mword *fpage)
{
  Mword const order = (*fpage >> Fpage_order_shift) & Fpage_order_mask;
  if (order < Min_order || order > Max_order)
    return -22;
  Mword const size = Mword(1) << order;
  Address const base = *fpage & Fpage_base_mask;
  if (base > Address(0) - size)
    return -22;

  Ku_mem *r = Ku_mem::alloc(ram_quota());
  if (!r)
    return -12;
  memset(r, 0, sizeof(*r));
  void *k = nullptr;
  int const e = alloc_ku_mem_chunk(base, size, &k);
  if (e)
    {
      Ku_mem::free(ram_quota(), r);
      return e;
    }

  r->u_addr = base;
  r->k_addr = k;
  r->size = size;
  *fpage = (*fpage & Fpage_keep_mask) | base | Fpage_type_memory;
  push_ku_mem(r);
  return 0;
}

int Task::alloc_ku_mem_chunk(Address u, Mword size, void **k)
{
  assert((size & (size - 1)) == 0);
  assert_text(size < Superpage, "size < Config::SUPERPAGE_SIZE");
  Kmem_alloc *const a = Kmem_alloc::allocator();
  if (!ram_quota()->alloc(size))
    return -12;
  void *const p = a->alloc(size);
  if (!p)
    {
      ram_quota()->free(size);
      return -12;
    }
  memset(p, 0, size);

  for (Mword i = 0; i < size; i += Page)
    {
      Address const pa = Kmem::virt_to_phys(reinterpret_cast<Address>(p) + i);
      assert_text(pa != Mem_space::No_phys, "pa != Mem_space::Phys_addr(~0UL)");
      int const r = v_insert(pa, (u + i) >> Config::PAGE_SHIFT, Config::PAGE_SHIFT, Area_attr);
      if (r == Insert_ok)
        continue;
      free_ku_mem_chunk(p, u, size, i);
      if (r == Insert_err_exists)
        return -17;
      assert(r == Insert_err_nomem);
      return -12;
    }
  *k = p;
  return 0;
}

// Unmaps the first mapped bytes of an area (each removal flushes the TLB
// entries of the task) and gives its memory back.
void Task::free_ku_mem_chunk(void *k, Address u, Mword size, Mword mapped)
{
  for (Mword i = 0; i < mapped; i += Page)
    v_delete((u + i) >> Config::PAGE_SHIFT, Config::PAGE_SHIFT, Stage2_pte::R_rwx);
  Kmem_alloc::allocator()->free(size, k);
  ram_quota()->free(size);
}

// The task's teardown: its tables go away as a whole, so the areas are not
// unmapped page by page.
void Task::free_ku_mem_list()
{
  while (Ku_mem *m = _ku_mem_list)
    {
      _ku_mem_list = m->next;
      free_ku_mem_chunk(m->k_addr, m->u_addr, m->size, 0);
      Ku_mem::free(ram_quota(), m);
    }
}
