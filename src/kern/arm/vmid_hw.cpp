// The hardware steps of installing an address space on ARMv7 in HYP mode.

#include "kern/arm/sysreg.h"
#include "kern/arm/vmid_alloc.h"

namespace Vmid_hw {

void write_vttbr(Unsigned64 vttbr)
{
  Sysreg::bp_inv_all();
  Sysreg::isb();
  Sysreg::write_vttbr(vttbr);
  Sysreg::isb();
  Sysreg::bp_inv_all();
  Sysreg::isb();
}

void flush_guest_tlbs()
{
  Sysreg::bp_inv_all();
  Sysreg::dsb_ish();
  Sysreg::tlb_inv_nsnh_is();
  Sysreg::dsb_ish();
  Sysreg::isb();
}

}
