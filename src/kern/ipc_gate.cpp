/*
 * Forwards an invocation of a gate to the thread bound to it, passing the gate's label along. A
 * client that finds no thread queues in _wait_q, guarded by _lock, and sleeps until a bind or the
 * gate's destruction wakes it or its send timeout ends. The bound thread is replaced by atomic
 * exchange, and the gate holds a counted reference on it. One object carries two interfaces: the
 * plain one only forwards, the control one also answers bind and get-label requests.
 */
#include "kern/ipc_gate.h"

#include "kern/cap_item.h"
#include "kern/cpu_lock.h"
#include "kern/ipc_timeout.h"
#include "kern/kernel_clock.h"
#include "kern/kmem_slab.h"
#include "kern/kobject_invocation.h"
#include "kern/kobject_reply.h"
#include "kern/kobject_serve.h"
#include "kern/ram_quota.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/thread_ipc_bits.h"
#include "kern/timeout_word.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/msgtag.h"
#include "q7/protocols.h"
#include "types/placement_new.h"
#include "types/static_object.h"

namespace {

using Kobject_reply::error;

Kobject_type_desc::Base const gate_bases[] = { { &Kobject::type_desc, 0 } };
Kobject_type_desc::Base const ctl_bases[] = { { &Kobject_iface::type_desc, 0 } };
// The control part is taken to start right behind the gate part; a change in the layout of
// Ipc_gate_obj must be matched here.
Kobject_type_desc::Base const obj_bases[] = {
  { &Ipc_gate::type_desc, 0 },
  { &Ipc_gate_control::type_desc, sizeof(Ipc_gate) },
};

// Gates are allocated from and freed to this slab, so init_slab must run before the first create.
Static_object<Kmem_slab> gate_slab;

enum : Mword
{
  Op_bind = 0x10,
  Op_get_label = 0x11,
  // Bind tests this bit on the gate's capability and again on the thread's; creation tests it on
  // the thread's.
  Right_bind = 0x2,
  Obj_right_control = 0x20,
  Label_word = 2,       // of a create request
  Error_word = Cap_item::Utcb_error_word,
};

enum : Unsigned8
{
  Send = Kobject_invocation::Send,
  Receive = Kobject_invocation::Receive,
  Open_wait = Kobject_invocation::Open_wait,
};

// The code goes into the UTCB and only the error flag into the returned tag, which the caller has
// to store in frame[0].
Mword ipc_error(Mword *utcb, Mword e)
{
  utcb[Error_word] = e;
  return Q7_MSGTAG_ERROR;
}

// Drops a gate's reference on t.
void release(Thread *t)
{
  if (t && t->dec_ref())
    delete t;
}

}

Kobject_type_desc const Ipc_gate::type_desc = { gate_bases, 1, sizeof(Ipc_gate) };
Kobject_type_desc const Ipc_gate_control::type_desc = { ctl_bases, 1, sizeof(Ipc_gate_control) };
Kobject_type_desc const Ipc_gate_obj::type_desc = { obj_bases, 2, sizeof(Ipc_gate_obj) };

void Ipc_gate::init_slab()
{
  gate_slab.construct(sizeof(Ipc_gate_obj), 4, "fixed size");
}

Ipc_gate::Ipc_gate(Ram_quota *quota, Thread *thread, Mword label)
: _thread(thread), _id(label), _quota(quota)
{
  _lock.init();
  if (thread)
    thread->inc_ref();
}

Ipc_gate_obj::Vtables Ipc_gate_obj::vtables;

Ipc_gate_obj::Ipc_gate_obj(Ram_quota *quota, Thread *thread, Mword label)
: Ipc_gate(quota, thread, label)
{
  // Takes the first word of each part, its vtable pointer under the platform's C++ ABI. Neither
  // entry is filled in until the first gate is built.
  vtables.plain = *reinterpret_cast<void const *const *>(gate_iface());
  vtables.control = *reinterpret_cast<void const *const *>(control_iface());
}

Ipc_gate_obj *Ipc_gate::create(Ram_quota *quota, Thread *thread, Mword label)
{
  // The quota is charged first and given back if the slab has no room; after success the
  // destructor returns the same amount.
  if (!quota->alloc(sizeof(Ipc_gate_obj)))
    return nullptr;
  void *const m = gate_slab->alloc();
  if (!m)
    {
      quota->free(sizeof(Ipc_gate_obj));
      return nullptr;
    }
  return new (m) Ipc_gate_obj(quota, thread, label);
}

// Whatever the gate still holds goes: the thread of a gate that was never
// destroyed (a creation whose capability could not be installed), the one
// destroy took off, and one a bind racing the destroy put back.
Ipc_gate::~Ipc_gate()
{
  wake_waiters();
  release(__atomic_exchange_n(&_thread, nullptr, __ATOMIC_ACQ_REL));
  release(_unbound);
  _quota->free(sizeof(Ipc_gate_obj));
}

void Ipc_gate::operator delete(void *p) { gate_slab->free(p); }

Kobject_dynamic_type Ipc_gate::dynamic_type()
{
  return static_cast<Ipc_gate_obj *>(this)->dynamic_type();
}

bool Ipc_gate::is_local_to(Task const *space) const
{
  Thread const *const t = thread();
  // A gate without a thread is local to no task.
  return t && t->task() == space;
}

void Ipc_gate::initiate_deletion(Reap_list *reap)
{
  TRACE_POINT(kobj_del, tbuf_record_object(r, this));
  if (Thread *const t = thread())
    {
      Cpu_lock_guard irqs;
      t->raise_delete_irq();
    }
  Kobject::initiate_deletion(reap);
}

void Ipc_gate::destroy(Reap_list *reap)
{
  Kobject::destroy(reap);
  // The reference is parked in _unbound and dropped only by the destructor, so an invocation that
  // has already read the thread does not lose it here.
  _unbound = __atomic_exchange_n(&_thread, nullptr, __ATOMIC_ACQ_REL);
  wake_waiters();
}

void Ipc_gate::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Thread *const self = Thread::current_thread();
  Thread *t = thread();
  // The wait comes before the flags are looked at, so even a call that neither sends nor receives
  // waits for a bind first.
  if (!t && !(t = wait_for_thread(self, frame, utcb)))
    return;
  if (!(flags & (Send | Receive)))
    {
      frame[0] = ipc_error(utcb, Ipc_err_not_existent);
      return;
    }
  TRACE_POINT(gate, tbuf_record_gate(r, this, t, _id | (rights & Label_mask)));
  // An open wait names no partner, so the reply may come from any sender; otherwise only the
  // gate's thread is accepted.
  Sender *const from = (flags & Open_wait) ? nullptr : static_cast<Sender *>(t);
  self->ipc_send_receive(frame[0], _id | (rights & Label_mask), (flags & Send) ? t : nullptr,
                         flags & Receive, from, frame[3], frame, rights);
}

Thread *Ipc_gate::wait_for_thread(Thread *self, Mword *frame, Mword *utcb)
{
  // Held while waiting: a destroy that wakes the client cannot free the
  // gate under it.
  hold();
  Mword const e = wait_for_bind(self, frame[3]);
  // Read before drop, because afterwards another holder may free the gate. The wakeup does not
  // tell a bind from a destroy; a null thread here means there is nothing to send to.
  Thread *t = thread();
  // The last one out of a destroyed gate frees it; whatever a bind put
  // there meanwhile goes with it.
  if (drop())
    {
      delete this;
      t = nullptr;
    }
  if (e || !t)
    {
      frame[0] = ipc_error(utcb, e ? e : Ipc_err_not_existent);
      return nullptr;
    }
  return t;
}

Mword Ipc_gate::wait_for_bind(Thread *c, Mword timeouts)
{
  // The upper 16 bits of the timeout word are the send half: 0x12340000 yields 0x1234. A zero
  // timeout fails at once, without queueing.
  Timeout_half const h = Timeout_half::decode(Unsigned16(timeouts >> 16), kernel_clock_us(),
                                              static_cast<Unsigned32 const *>(c->utcb_kernel()));
  if (h.kind == Timeout_half::Zero)
    return Ipc_err_send_timeout;

  {
    Cpu_lock_guard irqs;
    Spin_lock_guard guard(_lock);
    c->enqueue_in_sender_list(&_wait_q, c->sched()->prio());
  }
  c->state_change(~Mword(Thread_ready), Thread_send_wait);
  Ipc_timeout to(c);
  if (h.kind == Timeout_half::Finite)
    to.arm(h.expiry);
  c->schedule();
  // Saved before Ipc_bits are cleared; the timeout and cancel tests below need the earlier state.
  Mword old = c->state();
  c->state_change(~Mword(Ipc_bits), Thread_ready);
  to.disarm();

  Cpu_lock_guard irqs;
  Spin_lock_guard guard(_lock);
  // wake_waiters dequeues under the same lock, so a client no longer queued was woken by it, and
  // that wins over a timeout firing at the same moment. One still queued must take itself out
  // before it leaves.
  if (!c->queued_in(&_wait_q))
    return 0;
  c->dequeue_from_sender_list();
  if (old & Thread_timeout)
    return Ipc_err_send_timeout;
  return (old & Thread_cancel) ? Mword(Ipc_err_send_canceled) : 0;
}

void Ipc_gate::wake_waiters()
{
  for (;;)
    {
      // The lock covers taking one client off the queue and is released before activate. Each
      // round starts at the head again, so clients queued meanwhile are woken too.
      Thread *t;
      {
        Cpu_lock_guard irqs;
        Spin_lock_guard guard(_lock);
        Prio_list_elem *const e = _wait_q.first();
        if (!e)
          return;
        Sender *const s = static_cast<Sender *>(e);
        s->dequeue_from_sender_list();
        t = Thread::of_sender(s);
      }
      t->activate();
    }
}

Mword Ipc_gate::control(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out)
{
  if (!q7_msgtag_words(tag))
    return error(Kobject_reply::Invalid);
  switch (in[0])
    {
    case Op_bind:
      return bind(caller, rights, tag, in);
    case Op_get_label:
      out[0] = _id;
      return Kobject_reply::tag(0, 1);
    default:
      // Other opcodes go to the handler common to kernel objects. Reading the label above needs no
      // right.
      return Kobject::handle_control(this, tag, in, out);
    }
}

// MR1 the new label, the item the thread.
Mword Ipc_gate::bind(Task *caller, Unsigned8 rights, Mword tag, Mword *in)
{
  if (!(rights & Right_bind))
    return error(Kobject_reply::No_right);
  if (q7_msgtag_words(tag) < 2)
    return error(Kobject_reply::Msg_too_short);
  // The low bits must be clear because invoke ORs the capability's rights into them.
  if (in[1] & Label_mask)
    return error(Kobject_reply::Invalid);
  Thread *t;
  Unsigned8 t_rights;
  if (Mword const r = Cap_item::lookup(caller, tag, in, &t, &t_rights))
    return r;
  if (!(t_rights & Right_bind))
    return error(Kobject_reply::No_right);

  // Stored ahead of the exchange, whose release ordering publishes the new label no later than the
  // new thread.
  _id = in[1];
  // Counted before the pointer is visible; otherwise a racing bind or destroy could drop a
  // reference not yet taken.
  t->inc_ref();
  // The exchange hands each replaced pointer to exactly one caller, so its reference is dropped
  // once even when binds race.
  Thread *const old = __atomic_exchange_n(&_thread, t, __ATOMIC_ACQ_REL);
  wake_waiters();
  // An invocation that read the old thread finishes before it can go. The
  // gate is held meanwhile: a deletion whose grace period ends with this
  // one leaves it to the bind, which frees it last.
  hold();
  {
    Cpu_lock_guard irqs;
    Reap_list::wait_grace_period();
  }
  // Catches a client that read a null thread before the exchange but queued only after the first
  // round.
  wake_waiters();
  release(old);
  if (drop())
    delete this;
  return 0;
}

// The cast moves from the control part back to the whole object, so this must be part of an
// Ipc_gate_obj.
Ipc_gate *Ipc_gate_control::gate() { return static_cast<Ipc_gate_obj *>(this); }
Ipc_gate const *Ipc_gate_control::gate() const { return static_cast<Ipc_gate_obj const *>(this); }
Kobject_dynamic_type Ipc_gate_control::dynamic_type() { return gate()->dynamic_type(); }
bool Ipc_gate_control::is_local_to(Task const *s) const { return gate()->is_local_to(s); }
Mword Ipc_gate_control::local_id() const { return gate()->local_id(); }
void Ipc_gate_control::initiate_deletion(Reap_list *reap) { gate()->initiate_deletion(reap); }
Kobject_mappable *Ipc_gate_control::map_root() { return gate()->map_root(); }
Kobject_dbg *Ipc_gate_control::debug_record() { return gate()->debug_record(); }

Kobject_iface *Ipc_gate_control::downgrade(Unsigned8 removed)
{
  // Losing bit 0x20 turns the capability into one for the plain interface, which cannot bind:
  // removed 0x20 gives the gate part, removed 0x02 keeps the control part.
  return (removed & Obj_right_control) ? static_cast<Ipc_gate_obj *>(this)->gate_iface() : this;
}

void Ipc_gate_control::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  // Only a sent message with the kernel-object label is a control request; it never reaches the
  // bound thread. The qualified call bypasses virtual dispatch.
  if (q7_msgtag_label(frame[0]) != Q7_PROTO_KOBJECT || !(flags & Send))
    gate()->Ipc_gate::invoke(flags, rights, frame, utcb);
  else
    serve_control(flags, rights, frame, utcb);
}

void Ipc_gate_control::serve_control(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Task *const caller = current_task();
  Kobject_invocation::serve(flags, frame, utcb, [&](Mword *out) {
    return gate()->control(caller, rights, frame[0], utcb, out);
  });
}

Kobject_iface *create_ipc_gate(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *,
                               int *err, Mword *)
{
  Thread *t = nullptr;
  Mword label = 0;
  // Without an item the gate starts unbound with label 0, and clients wait until a bind.
  if (q7_msgtag_items(tag))
    {
      // Unlike a bind, a malformed item is no reason for an IPC error word:
      // every refusal is the invalid argument.
      Unsigned8 rights;
      // The lookup works on a copy, which keeps its error word out of the caller's UTCB. The array
      // has full UTCB length, though only the message words are filled.
      Mword scratch[Kobject_invocation::Utcb_words];
      for (Mword i = 0; i < Cap_item::Mr_count; ++i)
        scratch[i] = utcb[i];
      if (Cap_item::lookup(caller, tag, scratch, &t, &rights))
        {
          *err = 22;
          return nullptr;
        }
      if (!(rights & Right_bind))
        {
          *err = 1;
          return nullptr;
        }
      // The label is word 2, so at least 3 words are needed.
      if (q7_msgtag_words(tag) <= Label_word)
        {
          *err = 1001;
          return nullptr;
        }
      label = utcb[Label_word];
      if (label & Ipc_gate::Label_mask)
        {
          *err = 22;
          return nullptr;
        }
    }

  *err = 12;
  // The error set above counts only if this returns null. Success yields the control interface, so
  // the creator can bind later.
  Ipc_gate_obj *const g = Ipc_gate::create(quota, t, label);
  return g ? g->control_iface() : nullptr;
}
