#pragma once
// The timer registers as every plain thread (HCR.TGE set) runs with them:
// the virtual counter at the physical one, user access to both counters,
// the virtual timer off. Only a guest has them otherwise.

#include "kern/arm/timer_regs.h"

inline void load_plain_thread_timer()
{
  Timer_regs::write_cntvoff(0);
  Timer_regs::write_cntkctl(Timer_regs::Kctl_user_counters);
  Timer_regs::write_cntv_ctl(0);
}
