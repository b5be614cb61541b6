// The hardware steps of installing an address space on ARMv7 in HYP mode.

#include "kern/arm/vmid_alloc.h"

namespace Vmid_hw {

// Invalidates the branch predictor.
static inline void bp_invalidate()
{
  asm volatile("mcr p15, 0, %0, c7, c5, 6" :: "r"(0) : "memory");  // BPIALL
}

void write_vttbr(Unsigned64 vttbr)
{
  bp_invalidate();
  asm volatile("isb" ::: "memory");
  asm volatile("mcrr p15, 6, %Q0, %R0, c2" :: "r"(vttbr) : "memory");  // VTTBR
  asm volatile("isb" ::: "memory");
  bp_invalidate();
  asm volatile("isb" ::: "memory");
}

void flush_guest_tlbs()
{
  bp_invalidate();
  asm volatile("dsb ish" ::: "memory");
  asm volatile("mcr p15, 4, %0, c8, c3, 4" :: "r"(0) : "memory");  // TLBIALLNSNHIS
  asm volatile("dsb ish; isb" ::: "memory");
}

}
