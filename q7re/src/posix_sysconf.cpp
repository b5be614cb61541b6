// The C library's configuration queries answer from the runtime's table.

#include <unistd.h>

#include "q7/dbg.h"

extern "C" long sysconf(int name)
{
  return Vorq::sysconf_value(name);
}
