// The payloads several trace points share.

#include "kern/ipc_gate.h"
#include "kern/irq_base.h"
#include "kern/kobject.h"
#include "kern/ram_quota.h"
#include "kern/sched_context.h"
#include "kern/thread.h"
#include "kmon/tbuf_event_formatters.h"

// The base of the three object records. Type and RAM are zeroed because tbuf_new_entry() does not
// clear the payload, and a reused slot would show its former record's words.
void tbuf_record_generic_delete(Tbuf_record *r, Kobject *o)
{
  r->set_word(Del_object, Address(o));
  r->set_word(Del_id, o->debug_id);
  r->set_word(Del_type, 0);
  r->set_word(Del_ram, 0);
}

void tbuf_record_object(Tbuf_record *r, Kobject *o)
{
  // Has to come first: it zeroes the type word that the next line sets.
  tbuf_record_generic_delete(r, o);
  r->set_word(Del_type, Address(o->dynamic_type().desc));
}

void tbuf_record_deleted(Tbuf_record *r, Kobject *o, Ram_quota const *quota)
{
  tbuf_record_object(r, o);
  // The mark shares the word with the amount used and would distort it, so it is masked out.
  r->set_word(Del_ram, quota->used() & ~Mword(Ram_quota::Dead_mark));
}

void tbuf_record_gate(Tbuf_record *r, Ipc_gate const *g, Thread const *t, Mword label)
{
  r->set_word(Gate_id, g->debug_id);
  r->set_word(Gate_thread, t->debug_id);
  r->set_word(Gate_label, label);
}

void tbuf_record_irq(Tbuf_record *r, Irq_base const *irq)
{
  r->set_word(Irq_object_word, Address(irq));
  r->set_word(Irq_chip_word, Address(irq->chip));
  r->set_word(Irq_pin, irq->pin);
}

void tbuf_record_rcu(Tbuf_record *r, unsigned cpu, Rcu_item const *item, Tbuf_rcu_kind kind)
{
  // The CPU is passed in and kept apart from the record's own cpu field, which names the CPU that
  // wrote the record.
  r->set_word(Rcu_cpu, cpu);
  r->set_word(Rcu_item_word, Address(item));
  r->set<Unsigned8>(Rcu_kind, kind);
}

void tbuf_record_vcpu(Tbuf_record *r, Tbuf_vcpu_kind kind, Mword state, Mword pc, Mword sp, Mword task,
                      Mword err)
{
  r->set_word(Vcpu_state_word, state);
  r->set_word(Vcpu_pc, pc);
  r->set_word(Vcpu_sp, sp);
  r->set_word(Vcpu_task, task);
  r->set_word(Vcpu_err, err);
  r->set<Unsigned8>(Vcpu_kind, kind);
  // Cleared so that the byte does not keep a value from the slot's earlier use.
  r->set<Unsigned8>(Vcpu_exc, 0);
}

void tbuf_record_drq(Tbuf_record *r, Tbuf_drq_kind kind, void const *request, void const *func,
                     void const *target, bool wait)
{
  r->set_word(Drq_func, Address(func));
  r->set_word(Drq_target, Address(target));
  r->set_word(Drq_request, Address(request));
  // Copies the record's own field, so r must already have its CPU, as tbuf_trace_begin() sets it.
  r->set_word(Drq_cpu, r->cpu);
  r->set_word(Drq_kind, kind);
  r->set<Unsigned8>(Drq_wait, wait);
}

void tbuf_record_csw(Tbuf_record *r, void const *dest, void const *wanted, Mword locks)
{
  // On the switching context's stack still.
  Address sp;
  // Reads the live register, so the value lies at or below the caller's stack pointer and belongs
  // to the context being left.
  asm volatile("mov %0, sp" : "=r"(sp));
  r->set_word(Csw_dest, Address(dest));
  r->set_word(Csw_wanted, Address(wanted));
  // Taken from the record's header, which must be filled before this call.
  r->set_word(Csw_kernel_ip, r->ip);
  r->set_word(Csw_lock, locks);
  r->set_word(Csw_sp, sp);
}

void tbuf_record_sched(Tbuf_record *r, Tbuf_sched_op op, Sched_context const *sc)
{
  r->set<Unsigned16>(Sched_op, op);
  r->set_word(Sched_owner, Address(sc->context()));
  r->set<Unsigned16>(Sched_id, 0);
  r->set<Unsigned16>(Sched_prio, Unsigned16(sc->prio()));
  // Time left and quantum are kept as their low 32 bits; anything above is dropped.
  r->set_word(Sched_left, Unsigned32(sc->left()));
  r->set_word(Sched_quantum, Unsigned32(sc->quantum()));
}
