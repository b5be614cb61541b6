#include "kern/kmem_map_page.h"

#include "kern/arm/cache_maint.h"
#include "kern/arm/kernel_pdir_mem.h"
#include "kern/arm/pte.h"
#include "kern/arm/sysreg.h"
#include "kern/kmem_alloc.h"
#include "kern/ram_quota.h"
#include "lib/libc_k/string_ops.h"

extern "C" Unsigned64 boot_l1_table[4];

namespace {

enum : Mword { Page_size = 0x1000, Largest_block = 0x100000 };

}

bool Charged_pdir_mem::charge() { return Ram_quota::root()->alloc(Page_size); }
void Charged_pdir_mem::uncharge() { Ram_quota::root()->free(Page_size); }

Address kmem_map_page(Address virt, bool clear)
{
  Kmem_alloc *alloc = Kmem_alloc::allocator();
  void *page = alloc->alloc(Page_size);
  if (!page)
    return 0;

  Kernel_pdir *kdir = Kernel_pdir::kdir;
  Address phys = kdir->virt_to_phys(Address(page));
  Cache_maint::cache_inv_range(Address(page), Address(page) + Page_size);

  // Same tables as the kernel directory, but missing ones are charged.
  Charged_pdir_mem charged;
  Kernel_pdir walker(boot_l1_table, &charged);
  Unsigned64 *e = walker.entry(virt, Kernel_pdir::Level_4k, true);
  if (!e)
    {
      alloc->free(Page_size, page);
      return 0;
    }
  *e = Pte::leaf(phys, Pte::Rights_rwx | Pte::Type_cached | Pte::Global, true);
  Sysreg::dsb_ish();
  Sysreg::tlb_inv_hyp_va_is(virt);
  Sysreg::dsb_ish();
  Sysreg::isb();

  if (clear)
    Libc_k::memset(reinterpret_cast<void *>(virt), 0, Page_size);
  return virt;
}

namespace {

// Enters the pages of the block at phys into the kernel table at virt:
// false when a table could not be had. A block never crosses a 2-MiB
// boundary, so its entries follow each other in one table.
bool map_block(Kernel_pdir *walker, Address virt, Address phys, Mword bytes)
{
  Unsigned64 *e = walker->entry(virt, Kernel_pdir::Level_4k, true);
  if (!e)
    return false;
  for (Mword off = 0; off < bytes; off += Page_size)
    *e++ = Pte::leaf(phys + off, Pte::Rights_rwx | Pte::Type_cached | Pte::Global, true);
  return true;
}

}

Mword kmem_map_pages(Address virt, Mword bytes)
{
  Kmem_alloc *alloc = Kmem_alloc::allocator();
  Charged_pdir_mem charged;
  Kernel_pdir walker(boot_l1_table, &charged);
  Mword mapped = 0, block = Largest_block;
  while (mapped < bytes)
    {
      // Blocks halve from 1 MiB on, each at a multiple of its size.
      while (block > bytes - mapped)
        block /= 2;
      void *mem = alloc->alloc(block);
      if (!mem)
        {
          if (block == Page_size)
            break;
          block /= 2;
          continue;
        }
      Address const phys = Kernel_pdir::kdir->virt_to_phys(Address(mem));
      if (!map_block(&walker, virt + mapped, phys, block))
        {
          alloc->free(block, mem);
          break;
        }
      mapped += block;
    }
  Sysreg::dsb_ish();
  Sysreg::isb();
  return mapped;
}
