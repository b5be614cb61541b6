#pragma once
// The generic timer's system registers.

#include "kern/arm/sysreg.h"

namespace Timer_regs {

Q7_CP15_RW32(cntfrq, 0, c14, c0, 0)     // counter frequency in Hz
Q7_CP15_RW32(cntkctl, 0, c14, c1, 0)    // lower-mode counter access
Q7_CP15_RW32(cnthctl, 4, c14, c1, 0)    // HYP control of lower-mode timer access
Q7_CP15_RW32(cnthp_ctl, 4, c14, c2, 1)  // HYP physical timer control
Q7_CP15_RW32(cntv_ctl, 0, c14, c3, 1)   // virtual timer control
Q7_CP15_RW64(cntpct, 0, c14)            // physical count
Q7_CP15_RW64(cntvct, 1, c14)            // virtual count
Q7_CP15_RW64(cnthp_cval, 6, c14)        // HYP physical timer compare value
Q7_CP15_RW64(cntvoff, 4, c14)           // virtual offset
Q7_CP15_RW64(cntv_cval, 3, c14)         // virtual timer compare value

enum : Mword
{
  Ctl_enable = 1u << 0,       // CNTx_CTL.ENABLE, with IMASK clear
  Kctl_user_counters = 3,     // CNTKCTL: PL0 may read the physical and virtual count
};

}
