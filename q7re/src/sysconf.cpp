// Fixed configuration answers, in the standard library's numbering of names.

#include "q7/dbg.h"

#include <cstdio>

namespace Vorq {

namespace {

struct Answer
{
  int name;
  long value;
};

Answer const answers[] = {
  { 1, 2000 },     // maximum child processes
  { 2, 1000 },     // clock ticks per second
  { 4, 512 },      // maximum open files
  { 30, 4096 },    // page size
  { 84, 4 },       // processors online
  { 149, 200112 }, // monotonic clock (POSIX 2001)
};

}

long sysconf_value(int name)
{
  for (Answer const &a : answers)
    if (a.name == name)
      return a.value;
  printf("%s: unknown command, name=%d\n", "sysconf", name);
  return 0;
}

}
