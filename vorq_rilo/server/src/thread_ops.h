#pragma once
// The kernel calls the loader makes on the program's first thread and on
// itself. Each answers 0 or the failure's code.

#include "q7/ipc.h"

namespace Rilo {

// A new thread from the factory into slot.
long create_thread(Q7::Cap factory, Q7::Cap slot);

// Binds thread to the loader's task with handler as pager and exception
// handler and its UTCB at utcb.
long setup_thread(Q7::Cap thread, Q7::Cap handler, q7_umword_t utcb);

// Runs thread at priority prio on the scheduler.
long run_thread(Q7::Cap scheduler, Q7::Cap thread, q7_umword_t prio);

// Sets the thread's instruction and stack pointers (Q7_THREAD_KEEP keeps
// them) with the ex_regs flags.
long ex_regs(Q7::Cap thread, q7_umword_t ip, q7_umword_t sp, q7_umword_t flags);

// The name of object in the kernel debugger; failures are not the
// loader's business.
void set_debug_name(Q7::Cap object, char const *name);

// Adds the image record of the program named binary at base to the
// task's debugger entry (names of 236 characters and more are not sent).
void add_debug_image(q7_umword_t base, char const *binary);

}
