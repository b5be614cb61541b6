// The thread a CPU ran when it entered the debugger.

#include "kmon/kmon_screen.h"
#include "kmon/kmon_state.h"

Address dbg_cpu_thread(unsigned cpu)
{
  enum : Address { Thread_block = 4096 };
  return reinterpret_cast<Address>(kmon_cpu(cpu).entry_frame) & ~(Thread_block - 1);
}
