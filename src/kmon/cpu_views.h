#pragma once
// Small views of kernel state: the CPUs' entry registers ("cpustate"),
// read-copy-update ("rcupdate"), sender lists ("ls", "senderlist"), the
// cross-CPU call queues ("cpucalls"), the IPI counters ("ipi") and a
// thread's UTCB and vCPU state ("z").

class Prio_list;
class Thread;
struct Vcpu_state;

// The senders queued in list, grouped by priority, under title and id;
// an empty list prints a line only when empty_line is set.
void print_sender_list(char const *title, unsigned long id, Prio_list const *list, bool empty_line);

// t's UTCB by its words and, for a vCPU thread, its vCPU state (what "z"
// prints).
void dbg_print_utcb_and_vcpu(Thread *t);
// t's vCPU state page, null when t is no vCPU.
Vcpu_state const *dbg_vcpu_of(Thread *t);

void kmon_init_cpu_views();
