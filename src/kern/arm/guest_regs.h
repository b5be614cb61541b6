#pragma once
// The lower-mode system registers a guest owns, and the HYP registers that
// tell where its stage-2 faults were.

#include "kern/arm/sysreg.h"

namespace Guest_regs {

Q7_CP15_RW32(ttbcr, 0, c2, c0, 2)     // translation table base control
Q7_CP15_RW64(ttbr0, 0, c2)
Q7_CP15_RW64(ttbr1, 1, c2)
Q7_CP15_RW32(dfsr, 0, c5, c0, 0)      // data fault status
Q7_CP15_RW32(ifsr, 0, c5, c0, 1)      // instruction fault status
Q7_CP15_RW32(adfsr, 0, c5, c1, 0)
Q7_CP15_RW32(aifsr, 0, c5, c1, 1)
Q7_CP15_RW32(dfar, 0, c6, c0, 0)
Q7_CP15_RW32(ifar, 0, c6, c0, 2)
Q7_CP15_RW32(prrr, 0, c10, c2, 0)     // primary region remap
Q7_CP15_RW32(nmrr, 0, c10, c2, 1)     // normal memory remap
Q7_CP15_RW32(amair0, 0, c10, c3, 0)
Q7_CP15_RW32(amair1, 0, c10, c3, 1)
Q7_CP15_RW32(vbar, 0, c12, c0, 0)     // vector base
Q7_CP15_RW32(fcseidr, 0, c13, c0, 0)  // fast context switch ID
Q7_CP15_RW32(vpidr, 4, c0, c0, 0)     // the main ID the guest reads
Q7_CP15_RW32(vmpidr, 4, c0, c0, 5)    // the affinity the guest reads
Q7_CP15_RW32(hpfar, 4, c6, c0, 4)     // IPA of a stage-2 fault, bits 39..12 in 31..4

// Stage-1 PL1 read translation of va; the result lands in PAR.
inline void ats1cpr(Mword va) { asm volatile("mcr p15, 0, %0, c7, c8, 0" ::"r"(va) : "memory"); }

}
