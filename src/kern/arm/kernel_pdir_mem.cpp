// The kernel page directory as the running kernel sees it: the boot stub's
// tables in the image, further tables from the kernel allocator.

#include "kern/arm/boot_layout.h"
#include "kern/arm/kernel_pdir.h"
#include "kern/arm/pte.h"
#include "types/placement_new.h"

extern "C" Unsigned64 boot_l1_table[4];

namespace {

class Image_pdir_mem final : public Kernel_pdir::Mem
{
public:
  Unsigned64 *table_virt(Address phys) override
  {
    return reinterpret_cast<Unsigned64 *>(phys + PHYS_OFFSET);
  }

  Unsigned64 *alloc_table(Address *) override { return nullptr; }
};

Image_pdir_mem image_pdir_mem;

}

// Four consecutive level-2 pages and the level-1 table, filled by the boot stub.
extern "C" {
__attribute__((section(".bss.boot_page_tables"), aligned(PAGE_SIZE)))
Unsigned64 boot_l2_tables[4 * 512];
__attribute__((section(".bss.boot_page_tables"), aligned(32)))
Unsigned64 boot_l1_table[4];
}

// Construction in place keeps the directory out of the global constructors.
alignas(Kernel_pdir) static unsigned char kdir_storage[sizeof(Kernel_pdir)];

void kernel_pdir_init()
{
  Kernel_pdir::kdir = new (kdir_storage) Kernel_pdir(boot_l1_table, &image_pdir_mem);
}

bool kmem_alloc_ready() { return false; }
