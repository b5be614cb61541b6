// Installing an address space: its stage-2 table and VMID in VTTBR.

#include "kern/mem_space.h"
#include "kern/arm/vmid_alloc.h"

void Mem_space::make_current()
{
  Vmid_alloc::vmids.switch_space(this, &_vmid_words, current_cpu());
}
