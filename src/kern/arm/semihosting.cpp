/*
 * Asks the emulator to exit with code, through a two-word block whose address goes in r1,
 * repeating if the trap returns.
 */
#include "kern/arm/semihosting.h"

namespace {

enum : Mword
{
  Sys_exit_extended = 0x20,
  Adp_stopped_application_exit = 0x20026,
};

}

void semihosting_exit(Mword code)
{
  Mword block[2] = { Adp_stopped_application_exit, code };
  register Mword r0 asm("r0") = Sys_exit_extended;
  register Mword *r1 asm("r1") = block;
  for (;;)
    asm volatile(".inst 0xe10f0070" ::"r"(r0), "r"(r1) : "memory");  // hlt #0xf000
}
