// The hardware side of user address spaces on ARMv7 in HYP mode.

#include "kern/mem_space.h"

#include "kern/arm/kernel_pdir.h"
#include "kern/arm/kernel_user_pages.h"
#include "kern/arm/sysreg.h"

namespace Mem_space_hw {

void flush_vmid(Unsigned64 vttbr)
{
  Sysreg::bp_inv_all();
  Unsigned64 const saved = Sysreg::read_vttbr();
  Sysreg::write_vttbr(vttbr);
  Sysreg::isb();
  Sysreg::dsb_ish();
  // TLBIALLIS in HYP mode: every entry of the current VMID.
  asm volatile("mcr p15, 0, %0, c8, c3, 0" :: "r"(0) : "memory");
  Sysreg::dsb_ish();
  Sysreg::write_vttbr(saved);
  Sysreg::isb();
}

void flush_all_guests()
{
  Sysreg::dsb_ish();
  // BPIALLIS and TLBIALLNSNHIS.
  asm volatile("mcr p15, 0, %0, c7, c1, 6" :: "r"(0) : "memory");
  asm volatile("mcr p15, 4, %0, c8, c3, 4" :: "r"(0) : "memory");
  Sysreg::dsb_ish();
  Sysreg::isb();
}

Address atomics_page_phys()
{
  return Kernel_pdir::kdir->virt_to_phys(reinterpret_cast<Address>(user_atomics_page));
}

}
