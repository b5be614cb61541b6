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

enum : Mword { Page_size = 0x1000 };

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
