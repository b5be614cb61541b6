// Defaults of output-only consoles.

#include "kern/console.h"

// Output-only consoles never have input.
int Console::getchar(bool)
{
  return -1;
}

// Output-only consoles cannot tell about input.
int Console::char_avail()
{
  return -1;
}
