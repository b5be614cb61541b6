#pragma once
// Invocations of the stand-in programs' initial capabilities, with the
// message words already in the UTCB.

#include "q7/cap_sel.h"
#include "q7/msgtag.h"
#include "q7/syscall.h"
#include "stand_in_io.h"

namespace Stand_in {

enum : int
{
  Proto_task = -11,
  Proto_log = -13,
};

enum : Mword
{
  Own_task = 1,
  Log = 5,
  Task_cap_info = 2,
};

// Invokes slot with tag: a call whose reply the object gives at once, or
// with call false a send only.
inline Mword invoke(Mword slot, Mword tag, bool call = true)
{
  register Mword r0 asm("r0") = tag;
  register Mword r2 asm("r2") = q7_cap_sel(slot, call ? Q7_CAP_OP_CALL : Q7_CAP_SEL_SEND);
  register Mword r3 asm("r3") = 0;
  register Mword r4 asm("r4") = 0;
  register Mword r5 asm("r5") = Q7_SYSCALL_INVOKE;
  asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
  return r0;
}

// Writes text (at most one message's worth) through the kernel log.
inline void log_write(char const *text)
{
  Mword n = 0;
  char *const bytes = reinterpret_cast<char *>(utcb()) + 8;
  while (text[n])
    {
      bytes[n] = text[n];
      ++n;
    }
  utcb()[0] = 0;
  utcb()[1] = n;
  invoke(Log, q7_msgtag(Proto_log, 2 + (n + 3) / 4, 0, 0), false);
}

// Whether slot holds a capability, as the own task's capability info says.
inline Mword cap_info(Mword slot)
{
  utcb()[0] = Task_cap_info;
  utcb()[1] = slot << Q7_CAP_SEL_INDEX_SHIFT;
  return invoke(Own_task, q7_msgtag(Proto_task, 2, 0, 0));
}

}
