// The names of the kernel's log events; each tag follows its name's NUL.

#include "kmon/tbuf_log_event.h"

// Keeps the readable name and the short tag of an event together in one array, separated by a NUL.
// Used as a string the array gives the name alone, and the tag begins one byte after the name's
// end. Here the name fills bytes 0 to 13, the NUL is byte 14 and "csw" starts at byte 15.
char const tbuf_event_name_csw[] = "Context switch\0csw";
// A tag must not begin with a digit from 0 to 7, which the compiler would read as part of the
// octal escape.
char const tbuf_event_name_drq[] = "DRQ handling\0drq";
char const tbuf_event_name_exr[] = "Ex-regs\0exr";
char const tbuf_event_name_ieh[] = "Exception invalid handler\0ieh";
char const tbuf_event_name_exc[] = "Exceptions\0exc";
char const tbuf_event_name_fa_del[] = "Factory delete\0fa del";
char const tbuf_event_name_gate[] = "IPC Gate invoke\0gate";
char const tbuf_event_name_irq[] = "IRQ-Object triggers\0irq";
char const tbuf_event_name_kobj_new[] = "Kobject create\0new";
char const tbuf_event_name_kobj_del[] = "Kobject delete\0del";
// Tags need not be unique: this one equals that of "Kobject delete", so the full name is what
// tells the two apart.
char const tbuf_event_name_kobj_del_generic[] = "Kobject delete (generic)\0del";
char const tbuf_event_name_kobj_destroy[] = "Kobject destroy\0des";
char const tbuf_event_name_ipfh[] = "Page fault invalid pager\0ipfh";
char const tbuf_event_name_rcu_call[] = "Rcu call\0rcu";
char const tbuf_event_name_rcu_callbacks[] = "Rcu callbacks\0rcu";
char const tbuf_event_name_rcu_idle[] = "Rcu idle\0rcu";
char const tbuf_event_name_sched_load[] = "Scheduling context load\0sch";
char const tbuf_event_name_sched_save[] = "Scheduling context save\0sch";
char const tbuf_event_name_task_map[] = "Task map\0map";
char const tbuf_event_name_task_unmap[] = "Task unmap\0unm";
char const tbuf_event_name_migration[] = "Thread migration\0mig";
char const tbuf_event_name_timer[] = "Timer IRQs (kernel scheduling)\0timer";
char const tbuf_event_name_vcpu[] = "VCPU events\0vcpu";
