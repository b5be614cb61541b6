/*
 * Turns requests on an interrupt object into triggers, unmasks, binds and detaches, and governs
 * the object's life from creation to destroy. invoke() hands the message to kinvoke(), which picks
 * the operation by protocol label and opcode; whatever is left to receive then goes through the
 * thread's IPC path. _irq_lock guards _send_state, through which these operations and a running
 * delivery see each other. destroy() has to come before the destructor, which asserts that the
 * object is unbound and marked Destroyed.
 */
#include "kern/irq_sender.h"

#include "kern/assert.h"
#include "kern/cap_item.h"
#include "kern/cpu_lock.h"
#include "kern/kobject_invocation.h"
#include "kern/kobject_reply.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/protocols.h"
#include "types/placement_new.h"

namespace {

using namespace Kobject_reply;

Kobject_type_desc::Base const bases[] = { { &Irq_object::type_desc, 0 } };

enum : Signed32 { Proto_irq = -1 };

enum : Mword
{
  // Op_trigger and Op_bind_vcpu share the value 2 without clashing, because the label selects the
  // protocol before the opcode is compared.
  Op_trigger = 2,
  Op_unmask = 4,
  Op_detach = 1,
  Op_bind_vcpu = 2,
  Right_bind = 0x2,
  Opcode_mask = 0xffff,
};

}

Kobject_type_desc const Irq_sender::type_desc = { bases, 1, sizeof(Irq_sender) };

Irq_sender::Irq_sender(Ram_quota *quota) : Irq_object(quota)
{
  _snd_label = No_label;
  // Level-triggered until switch_mode() says otherwise.
  handler = hit_level;
}

Irq_sender::~Irq_sender()
{
  assert_text(_irq_thread < 4, "!_irq_thread");
  assert_text(_send_state & Destroyed, "_send_state.is_destroyed()");
  assert(!_virq.in_list());
  if (in_sender_list())
    dequeue_from_sender_list();
}

void Irq_sender::operator delete(void *p)
{
  Irq_sender *const s = static_cast<Irq_sender *>(p);
  Irq_object::free(p, s->_q);
}

Kobject_iface *create_irq_sender(Ram_quota *quota, Task *, Mword, Mword *, Mword *, int *err, Mword *)
{
  *err = 12;
  // The error is set beforehand, so a failed allocation returns null with 12 already in place.
  void *const m = Irq_object::alloc(quota);
  return m ? static_cast<Kobject *>(new (m) Irq_sender(quota)) : nullptr;
}

// The handler doubles as the record of the mode: detaching and the virtual interrupt's completion
// compare it with hit_edge.
void Irq_sender::switch_mode(bool is_edge) { handler = is_edge ? hit_edge : hit_level; }

Thread *Irq_sender::thread() const
{
  // Pairs with the release store in move_binding(). Bit 1 marks a vCPU binding and is stripped: a
  // word of 0x1002 yields the thread at 0x1000.
  Mword const w = __atomic_load_n(&_irq_thread, __ATOMIC_ACQUIRE);
  return w < 4 ? nullptr : reinterpret_cast<Thread *>(w & ~Mword(Vcpu_binding));
}

void Irq_sender::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Kobject_invocation::Next const n = Kobject_invocation::run(flags, frame, utcb, [&](Mword *out) {
    // Only the binds name capabilities of the caller: a trigger, the
    // common request, does without its task.
    Task *const caller = Kobject_reply::label(frame[0]) == Proto_irq ? nullptr : current_task();
    return kinvoke(caller, rights, frame[0], utcb, out);
  });
  if (n == Kobject_invocation::Done)
    return;
  // The caller waits for this object's next interrupt, or for anyone.
  Sender *const from = n == Kobject_invocation::Receive_open ? nullptr : this;
  Thread::current_thread()->ipc_send_receive(0, 0, nullptr, true, from, frame[3], frame, 0);
}

Mword Irq_sender::kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out)
{
  Mword const op = in[0] & Opcode_mask;
  if (Kobject_reply::label(tag) == Proto_irq)
    {
      // A message with no words is a trigger too; in[0] means nothing then, so the word count is
      // tested first.
      if (!words(tag) || op == Op_trigger)
        {
          TRACE_POINT(irq, tbuf_record_irq(r, this));
          trigger();
          return No_reply_flag;
        }
      return op == Op_unmask ? unmask() : error(No_opcode);
    }
  if (!words(tag))
    return error(Invalid);
  switch (Kobject_reply::label(tag))
    {
    case Q7_PROTO_KOBJECT:
      return op == Q7_KOBJECT_OP_BIND ? op_bind(caller, rights, tag, in, out, false) : error(No_opcode);
    case Q7_PROTO_IRQ_SENDER:
      if (op == Op_bind_vcpu)
        return op_bind(caller, rights, tag, in, out, true);
      return op == Op_detach ? op_detach(rights) : error(No_opcode);
    default:
      return error(No_protocol);
    }
}

Mword Irq_sender::unmask()
{
  _irq_lock.lock();
  // During a delivery the request has no effect and the pin stays as it is.
  if (!(_send_state & (In_progress | Invalidated | Destroyed)))
    unmask_pin();
  _irq_lock.unlock();
  return No_reply_flag;
}

Mword Irq_sender::op_bind(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out, bool vcpu)
{
  if (!(rights & Right_bind))
    return error(No_right);
  Thread *t;
  Unsigned8 t_rights;
  if (Mword const r = Cap_item::lookup<Thread>(caller, tag, in, &t, &t_rights))
    return r;
  // Binding takes the right twice, on this object's capability and on the thread's.
  if (!(t_rights & Right_bind))
    return error(No_right);
  // Only an extended vCPU has list registers to put the interrupt in.
  if (vcpu && !(t->state() & Thread_ext_vcpu_enabled))
    return error(Invalid);
  return bind(t, in[1], out, vcpu);
}

Mword Irq_sender::op_detach(Unsigned8 rights)
{
  if (!(rights & Right_bind))
    return error(No_right);
  // Keeps the object alive across detach(), since a destroy running meanwhile may let go of the
  // other references.
  hold();
  int const r = detach();
  if (dec_ref())
    delete this;
  return tag(r, 0);
}

void Irq_sender::destroy(Reap_list *reap)
{
  assert_text(!(_send_state & Invalidated), "!_send_state.is_invalidated()");
  Irq_object::destroy(reap);
  Cpu_lock_guard g;
  _irq_lock.lock();
  // This reference belongs to whoever sets Destroyed, here or in finish(), and is dropped exactly
  // once. Invalidated must be set before detach(), so that a finish() from there on completes the
  // destroy.
  hold();
  _send_state |= Invalidated;
  _irq_lock.unlock();

  detach();

  // A delivery in flight completes the destroy when it finishes.
  _irq_lock.lock();
  assert_text(_send_state & Invalidated, "is_invalidated()");
  bool const idle = !(_send_state & (In_progress | Destroyed));
  if (idle)
    _send_state |= Destroyed;
  _irq_lock.unlock();
  if (idle)
    {
      // With the count at 1, hold() made it 2 and this brings it back to 1, so the object outlives
      // destroy() until put() drops the rest.
      bool const last = dec_ref();
      assert_text(!last, "dec_ref() > 0");
    }
}
