#pragma once
// "t": a thread's control block with its registers and an interactive
// dump of its kernel stack; "tcbdump" prints the same at once.

class Thread;

// Shows t (the current thread for null): 0, or 2 when Home leaves a view
// opened from another one (level above 0).
int show_tcb(Thread *t, int level, bool dump);

// Return on a thread in a list: its block, then a clean screen for the
// list to redraw on; nothing for null.
void dbg_open_tcb(Thread *t);

void kmon_init_tcb_view();
