// A thread's deletion IRQ: an IRQ object of the user's choice in a slot of
// the thread, which the slot chip makes a pin, so that whatever moves the
// object away (another bind, its destroy) empties the slot.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cap_item.h"
#include "kern/cpu_lock.h"
#include "kern/irq_object.h"
#include "kern/irq_slot_chip.h"
#include "kern/kobject_reply.h"

namespace {

enum : Unsigned8 { Right_attach = 0x1 };

}

bool Thread::register_delete_irq(Irq_base *irq) { return Irq_slot_chip::attach(&_delete_irq, irq); }

void Thread::raise_delete_irq()
{
  assert(cpu_lock.test());
  if (Irq_base *const irq = __atomic_load_n(&_delete_irq, __ATOMIC_ACQUIRE))
    irq->handler(irq, Irq_object::Software);
}

void Thread::detach_delete_irq() { Irq_slot_chip::detach(&_delete_irq); }

// The IRQ object of the request's item for one of the thread's slots.
static Mword slot_irq(Task *caller, Mword tag, Mword *utcb, Irq_object **irq)
{
  Unsigned8 rights;
  if (Mword const r = Cap_item::lookup<Irq_object>(caller, tag, utcb, irq, &rights))
    return r;
  if (!(rights & Right_attach))
    return Kobject_reply::error(Kobject_reply::No_right);
  return 0;
}

Mword Thread::op_register_del_irq(Task *caller, Mword tag, Mword *utcb)
{
  Irq_object *irq;
  if (Mword const r = slot_irq(caller, tag, utcb, &irq))
    return r;
  return register_delete_irq(irq) ? 0 : Kobject_reply::error(Kobject_reply::Busy);
}

// The vCPU's doorbell: raised when a virtual interrupt is queued for the
// guest while the guest does not run, so that its monitor resumes it.
Mword Thread::op_bind_vcpu_doorbell(Task *caller, Mword tag, Mword *utcb)
{
  Irq_object *irq;
  if (Mword const r = slot_irq(caller, tag, utcb, &irq))
    return r;
  return Irq_slot_chip::attach(&_vcpu_doorbell, irq) ? 0 : Kobject_reply::error(Kobject_reply::Busy);
}

void Thread::detach_vcpu_doorbell() { Irq_slot_chip::detach(&_vcpu_doorbell); }
