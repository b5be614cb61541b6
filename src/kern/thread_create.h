#pragma once
// The factory's creation function of threads (label -12): a new thread in
// its own block, dead until ex_regs, not bound to a task.

#include "types/types.h"

class Kobject_iface;
class Ram_quota;
class Task;

Kobject_iface *create_thread(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *out,
                             int *err, Mword *reply_words);
