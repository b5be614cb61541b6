/*
 * One bounded copy; bytes of dst after the NUL stay untouched.
 */
#include "kern/boot_debug_command.h"

void copy_boot_debug_command(char *dst, char const *src)
{
  unsigned i = 0;
  for (; i < Boot_debug_command_max - 1 && src[i] && src[i] != ' '; ++i)
    dst[i] = src[i];
  dst[i] = 0;
}
