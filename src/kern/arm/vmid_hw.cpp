// The hardware steps of installing an address space on ARMv7 in HYP mode
// that are not inline (write_vttbr is, in vmid_alloc.h).

#include "kern/arm/sysreg.h"
#include "kern/arm/vmid_alloc.h"

namespace Vmid_hw {

void flush_guest_tlbs()
{
  Sysreg::bp_inv_all();
  Sysreg::dsb_ish();
  Sysreg::tlb_inv_nsnh_is();
  Sysreg::dsb_ish();
  Sysreg::isb();
}

}
