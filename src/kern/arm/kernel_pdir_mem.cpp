// The kernel page directory as the running kernel sees it: the boot stub's
// tables in the image, further tables from the kernel allocator.

#include "kern/arm/boot_layout.h"
#include "kern/arm/kernel_pdir.h"
#include "kern/arm/kernel_pdir_mem.h"
#include "kern/arm/pte.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "lib/libc_k/string_ops.h"
#include "types/placement_new.h"

// Four consecutive level-2 pages and the level-1 table, filled by the boot stub.
extern "C" {
__attribute__((section(".bss.boot_page_tables"), aligned(PAGE_SIZE)))
Unsigned64 boot_l2_tables[4 * 512];
__attribute__((section(".bss.boot_page_tables"), aligned(32)))
Unsigned64 boot_l1_table[4];
}

namespace {

enum : Mword { Boot_l2_bytes = sizeof(boot_l2_tables) };

}

Unsigned64 *Kernel_pdir_mem::table_virt(Address phys)
{
  // The boot stub's level-2 tables: level-1 entry 0 names the first of them,
  // whatever offset the image was loaded at.
  Address boot_l2_phys = Pte::output_address(boot_l1_table[0]);
  if (phys - boot_l2_phys < Boot_l2_bytes)
    return boot_l2_tables + (phys - boot_l2_phys) / sizeof(Unsigned64);
  return reinterpret_cast<Unsigned64 *>(Kmem::phys_to_virt(phys));
}

Unsigned64 *Kernel_pdir_mem::alloc_table(Address *phys)
{
  if (!Kmem_alloc::ready() || !charge())
    return nullptr;
  void *t = Kmem_alloc::allocator()->alloc(PAGE_SIZE);
  if (!t)
    {
      uncharge();
      return nullptr;
    }
  Libc_k::memset(t, 0, PAGE_SIZE);
  *phys = Kmem::virt_to_phys(Address(t));
  return static_cast<Unsigned64 *>(t);
}

namespace {

Kernel_pdir_mem kernel_pdir_mem;
alignas(Kernel_pdir) unsigned char kdir_storage[sizeof(Kernel_pdir)];

}

// Construction in place keeps the directory out of the global constructors.
void kernel_pdir_init()
{
  Kernel_pdir::kdir = new (kdir_storage) Kernel_pdir(boot_l1_table, &kernel_pdir_mem);
}
