// The system-call binding on the board: the only svc #0 of user level.

#include "q7/ipc_syscall.h"
#include "q7/utcb.h"

// The six-register call; the kernel may change r1 to r3 and r5 as well, so
// every one of them is an output.
extern "C" q7_ipc_pair q7_ipc_syscall(q7_msgtag_t tag, q7_umword_t word1, q7_cap_sel_t sel,
                                      q7_timeout_t timeout, q7_umword_t label, q7_umword_t number)
{
  register q7_umword_t r0 asm("r0") = tag;
  register q7_umword_t r1 asm("r1") = word1;
  register q7_umword_t r2 asm("r2") = sel;
  register q7_umword_t r3 asm("r3") = timeout;
  register q7_umword_t r4 asm("r4") = label;
  register q7_umword_t r5 asm("r5") = number;
  asm volatile("svc #0"
               : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), "+r"(r4), "+r"(r5)
               :
               : "memory");
  return q7_ipc_pair_of(r0, r4);
}

// The UTCB is what the user read-write thread-ID register holds.
extern "C" q7_utcb *q7_current_utcb(void)
{
  q7_utcb *u;
  asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(u));
  return u;
}
