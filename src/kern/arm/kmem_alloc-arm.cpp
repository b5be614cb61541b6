// Kmem_alloc's part in the kernel page table: the image's own region and the
// 2-MiB blocks of the heap window.

#include "kern/arm/boot_layout.h"
#include "kern/arm/kernel_pdir.h"
#include "kern/arm/pte.h"
#include "kern/arm/sysreg.h"
#include "kern/assert.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"

extern "C" char _kernel_image_end[];

namespace Config {
enum : unsigned
{
  SUPERPAGE_SHIFT = Kmem_alloc::Super_shift,  // heap blocks are level-2 blocks
};
}

namespace {

enum : Address
{
  Image_virt = KERNEL_VIRT_BASE,  // the image's 2-MiB-aligned region starts here
};

// The entry a walk for a 2-MiB block of virt ends at: the level-1 entry when
// it is no table, else the level-2 entry; with the order it maps.
class Block_entry final
{
public:
  explicit Block_entry(Address virt)
  {
    Kernel_pdir *const d = Kernel_pdir::kdir;
    _e = d->entry(virt, Kernel_pdir::Level_1g, false);
    _order = Kernel_pdir::level_shift(Kernel_pdir::Level_1g);
    if (Pte::is_valid(*_e) && (*_e & Pte::Table_or_page))
      {
        _e = d->entry(virt, Kernel_pdir::Level_2m, false);
        _order = Kernel_pdir::level_shift(Kernel_pdir::Level_2m);
      }
  }

  bool is_valid() const { return Pte::is_valid(*_e); }
  unsigned page_order() const { return _order; }
  Address phys(Address virt) const
  { return Pte::output_address(*_e) + (virt & ((Mword(1) << _order) - 1)); }
  void write(Unsigned64 v) { *_e = v; }

private:
  Unsigned64 *_e;
  unsigned _order;
};

}

void kmem_map_heap_block(Address virt, Address phys)
{
  Block_entry pte(virt);
  assert(!pte.is_valid());
  assert(pte.page_order() == Config::SUPERPAGE_SHIFT);

  // Kernel read/write, cached, global, never executable: 0x749 | XN.
  pte.write(Pte::leaf(phys, Pte::Rights_rw | Pte::Type_cached | Pte::Global, false));
  Sysreg::dsb_ish();
  Sysreg::tlb_inv_hyp_va_is(virt);
  Sysreg::dsb_ish();
  Sysreg::isb();
}

void Kmem_alloc::register_image_region()
{
  Block_entry pte(Image_virt);
  assert(pte.is_valid());
  Address const end = (reinterpret_cast<Address>(_kernel_image_end) + Super_size - 1)
                      & ~Address(Super_size - 1);
  Kmem::add_region(pte.phys(Image_virt), Image_virt, end - Image_virt);
}
