#include "sleep_forever.h"

#include "q7/syscall.h"
#include "types/types.h"

namespace Stand_in {

// A closed wait for itself with no timeout: nobody can send to it.
void sleep_forever()
{
  enum : Mword { Sleep_selector = 0x802 };
  for (;;)
    {
      register Mword r0 asm("r0") = 0;
      register Mword r2 asm("r2") = Sleep_selector;
      register Mword r3 asm("r3") = 0;
      register Mword r4 asm("r4") = 0;
      register Mword r5 asm("r5") = Q7_SYSCALL_INVOKE;
      asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
    }
}

}
