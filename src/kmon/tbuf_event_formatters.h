#pragma once
// Where the kernel's trace points put their values in a record: the
// formatters read them at these offsets.

#include "kmon/tbuf_log_event.h"
#include "lib/libc_k/snprintf.h"

enum Tbuf_payload : unsigned
{
  // Context switch
  Csw_dest = 36, Csw_wanted = 40, Csw_kernel_ip = 44, Csw_lock = 48, Csw_sp = 56,
  // DRQ handling
  Drq_func = 36, Drq_target = 40, Drq_request = 44, Drq_cpu = 48, Drq_kind = 52, Drq_wait = 56,
  // IPC Gate invoke
  Gate_id = 36, Gate_thread = 40, Gate_label = 44,
  // Ex-regs
  Exr_thread = 36, Exr_ip = 40, Exr_sp = 44, Exr_flags = 48,
  // IRQ-Object triggers
  Irq_object_word = 36, Irq_chip_word = 40, Irq_pin = 44,
  // Kobject create
  New_protocol = 36, New_cap = 40, New_factory = 44, New_ram = 48, New_object = 52,
  // Kobject delete and destroy
  Del_object = 36, Del_id = 40, Del_type = 44, Del_ram = 48,
  // Rcu
  Rcu_cpu = 36, Rcu_item_word = 40, Rcu_kind = 48,
  // Scheduling context
  Sched_op = 34, Sched_owner = 36, Sched_id = 40, Sched_prio = 42, Sched_left = 44, Sched_quantum = 48,
  // Task map and unmap
  Map_task = 36, Map_base = 40, Map_fpage = 44, Map_flag = 48,
  // VCPU events
  Vcpu_state_word = 36, Vcpu_pc = 40, Vcpu_sp = 44, Vcpu_task = 48, Vcpu_err = 52, Vcpu_kind = 56,
  Vcpu_exc = 57,
};

enum : Unsigned32
{
  Exr_cancel = 0x10000,
  Exr_trigger_exception = 0x20000,
};

enum Tbuf_drq_kind : Unsigned32
{
  Drq_send, Drq_do_send, Drq_do_request, Drq_send_reply, Drq_do_reply, Drq_done,
};

enum Tbuf_rcu_kind : Unsigned8 { Rcu_call_kind, Rcu_process_kind, Rcu_idle_kind, Rcu_unidle_kind };

enum Tbuf_sched_op : Unsigned16 { Sched_save_op, Sched_load_op, Sched_invalidate_op };

enum Tbuf_vcpu_kind : Unsigned8
{
  Vcpu_return, Vcpu_ipc, Vcpu_exception, Vcpu_page_fault, Vcpu_fpu_return,
};

class Ipc_gate;
class Irq_base;
class Kobject;
class Ram_quota;
class Rcu_item;
class Thread;

// The payload of a Kobject delete or destroy record.
void tbuf_record_object(Tbuf_record *r, Kobject *o);
// The same written by every object's base destructor, which knows no type.
void tbuf_record_generic_delete(Tbuf_record *r, Kobject *o);
// The same of an object whose deleting destructor runs, with the bytes its
// quota holds.
void tbuf_record_deleted(Tbuf_record *r, Kobject *o, Ram_quota const *quota);
// The payload of an IRQ-Object triggers record.
void tbuf_record_irq(Tbuf_record *r, Irq_base const *irq);
// The payload of an IPC Gate invoke record.
void tbuf_record_gate(Tbuf_record *r, Ipc_gate const *g, Thread const *t, Mword label);
// The payload of an Rcu record.
void tbuf_record_rcu(Tbuf_record *r, unsigned cpu, Rcu_item const *item, Tbuf_rcu_kind kind);
// The payload of a VCPU event.
void tbuf_record_vcpu(Tbuf_record *r, Tbuf_vcpu_kind kind, Mword state, Mword pc, Mword sp, Mword task,
                      Mword err);
// The payload of a DRQ handling record.
void tbuf_record_drq(Tbuf_record *r, Tbuf_drq_kind kind, void const *request, void const *func,
                     void const *target, bool wait);
// The payload of a Context switch record, written on the switching
// context's stack; its kernel address is the trace point's (asking the
// caller's would cost the switch a register).
void tbuf_record_csw(Tbuf_record *r, void const *dest, void const *wanted, Mword locks);
class Sched_context;
// The payload of a Scheduling context record.
void tbuf_record_sched(Tbuf_record *r, Tbuf_sched_op op, Sched_context const *sc);
