#pragma once
// Small views of kernel state: the CPUs' entry registers ("cpustate"),
// read-copy-update ("rcupdate"), sender lists ("ls", "senderlist"), the
// cross-CPU call queues ("cpucalls"), the IPI counters ("ipi") and a
// thread's UTCB ("z").

class Prio_list;
class Thread;

// The senders queued in list, grouped by priority, under title and id;
// an empty list prints a line only when empty_line is set.
void print_sender_list(char const *title, unsigned long id, Prio_list const *list, bool empty_line);

// t's UTCB by its words (what "z" prints).
void dbg_print_utcb_of(Thread *t);

void kmon_init_cpu_views();
