// The large-file name of fcntl, which libraries built for glibc call (the
// toolchain's libbacktrace sets close-on-exec through it). musl's fcntl
// takes 64-bit offsets and glibc's large-file commands' numbers already.

#include <fcntl.h>
#include <stdarg.h>

extern "C" int fcntl64(int fd, int command, ...)
{
  va_list args;
  va_start(args, command);
  unsigned long const argument = va_arg(args, unsigned long);
  va_end(args);
  return fcntl(fd, command, argument);
}
