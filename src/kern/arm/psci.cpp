#include "kern/arm/psci.h"

namespace {

enum : Mword { Fn_cpu_on = 0x84000003 };

// One call: function id and three arguments in r0 to r3, the result in r0.
// The firmware may change r0 to r3 and keeps every other register.
int call(Mword fn, Mword a1, Mword a2, Mword a3)
{
  register Mword r0 asm("r0") = fn;
  register Mword r1 asm("r1") = a1;
  register Mword r2 asm("r2") = a2;
  register Mword r3 asm("r3") = a3;
  asm volatile(".arch_extension sec\n\tsmc #0"
               : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
               :
               : "memory");
  return int(r0);
}

}

int Psci::cpu_on(Mword target, Mword entry, Mword context)
{
  return call(Fn_cpu_on, target, entry, context);
}
