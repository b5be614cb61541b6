#pragma once
// The kernel's part of starting a program: its task with the UTCB area,
// its first thread, the capabilities it starts with, and the thread's
// pager, priority and first instruction.

#include <stdint.h>

#include "q7/re/ldr/prog_start_info.h"
#include "start_record.h"
#include "q7/utcb.h"

namespace Kiv {

class App_task;
class Name_space;

// The parent's gate, then the task and its thread in slots the parent
// keeps; the UTCB area the kernel gave goes into info. A failed call
// throws its code.
void create_task(App_task *app, Ldr::Prog_start_info *info, q7_utcb *u);

// Gives the task its capabilities (root's named entries among them, then
// the served gate), makes the region map the thread's pager and exception
// handler, schedules the thread and starts it at info.entry with stack
// pointer sp.
void start_task(App_task *app, Ldr::Prog_start_info const &info, Name_space const &root,
                Served_gate const &served, uint32_t sp, q7_utcb *u);

}
