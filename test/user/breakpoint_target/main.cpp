// The debugger's breakpoint target in the root task's place: it names the
// word it writes and the function that writes it, then writes the word
// with a count for ever, so that a watchpoint on the word and a breakpoint
// on the function stop the system while it runs.

#include "stand_in_io.h"

extern "C" void root_task_main();

namespace {

enum : unsigned { Delay = 200000 };

Mword volatile watched;

__attribute__((noinline)) void store_count(Mword n)
{
  watched = n;
}

}

extern "C" void root_task_main()
{
  Stand_in::Line().text("breakpoint target: word at ").hex(Mword(&watched)).text(" code at ")
    .hex(Mword(&store_count));
  for (Mword n = 1;; ++n)
    {
      for (unsigned volatile i = 0; i < Delay; ++i)
        ;
      store_count(n);
    }
}
