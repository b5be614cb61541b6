#include "kern/one_pin_icu.h"

#include "kern/cap_item.h"
#include "kern/cpu_lock.h"
#include "kern/irq_object.h"
#include "kern/kobject_reply.h"

namespace {

using namespace Kobject_reply;

enum : Mword
{
  Max_message = 63,   // words and items of a request that fits the UTCB
  Pin = 0,
  Right_bind = 1,     // rights bit 0 of the IRQ object's capability
};

bool too_long(Mword tag) { return words(tag) + items(tag) > Max_message; }

// The IRQ object the request's item names, with the right to bind it:
// 0 or the reply tag.
Mword named_irq(Task *caller, Mword tag, Mword *in, Irq_object **irq)
{
  if (words(tag) < 2 || !items(tag) || too_long(tag))
    return error(Msg_too_short);
  Unsigned8 rights;
  if (Mword const r = Cap_item::lookup<Irq_object>(caller, tag, in, irq, &rights))
    return r;
  return (rights & Right_bind) ? 0 : error(No_right);
}

}

Mword One_pin_icu::invoke(Task *caller, Mword tag, Mword *in, Mword *out)
{
  if (!words(tag))
    return error(Msg_too_short);

  switch (in[0])
    {
    case Op_bind:
      return bind(caller, tag, in);
    case Op_unbind:
      return unbind(caller, tag, in);
    case Op_info:
      out[0] = 0;   // no features
      out[1] = 1;   // pins
      out[2] = 0;   // message-signalled interrupts
      return Kobject_reply::tag(0, 3);
    case Op_msi_info:
      return error(words(tag) < 4 ? Msg_too_short : No_opcode);
    case Op_unmask:
    case Op_mask:
      set_masked(tag, in, in[0] == Op_mask);
      return No_reply_flag;
    case Op_set_mode:
      return set_pin_mode(tag, in);
    default:
      return error(No_opcode);
    }
}

// A refused bind leaves the object where it was: it is taken from its old
// pin only once it holds the pin here, which a bind of another CPU cannot
// take from it meanwhile.
Mword One_pin_icu::bind(Task *caller, Mword tag, Mword *in)
{
  Irq_object *irq;
  if (Mword const r = named_irq(caller, tag, in, &irq))
    return r;
  if (in[1] != Pin)
    return error(Invalid);

  Cpu_lock_guard g;
  Spin_lock_guard l(irq->_irq_lock);
  Irq_base *const cur = __atomic_load_n(&bound_irq, __ATOMIC_ACQUIRE);
  if (cur == irq)
    return 0;
  Mword free = 0;
  if (!__atomic_compare_exchange_n(&_taken, &free, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return error(Invalid);
  irq->chip->unbind(irq);
  // Ready before it is published: a key arriving on another CPU finds
  // the object with its handler for this pin.
  irq->pin = Pin;
  irq->chip = this;
  irq->switch_mode(is_edge_triggered(Pin));
  __atomic_store_n(&bound_irq, irq, __ATOMIC_SEQ_CST);
  return 0;
}

// Only the object named, and only when it is the one bound here, leaves.
Mword One_pin_icu::unbind(Task *caller, Mword tag, Mword *in)
{
  Irq_object *irq;
  if (Mword const r = named_irq(caller, tag, in, &irq))
    return r;
  if (in[1] != Pin)
    return 0;
  Cpu_lock_guard g;
  Spin_lock_guard l(irq->_irq_lock);
  if (irq->chip == this)
    unbind(static_cast<Irq_base *>(irq));
  return 0;
}

void One_pin_icu::unbind(Irq_base *irq)
{
  Irq_base *expected = irq;
  if (!__atomic_compare_exchange_n(&bound_irq, &expected, nullptr, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST))
    return;
  Irq_chip_soft::unbind(irq);
  __atomic_store_n(&_taken, 0, __ATOMIC_SEQ_CST);
}

// The pin has no hardware: only the bound object's mask state changes.
void One_pin_icu::set_masked(Mword tag, Mword const *in, bool masked)
{
  Irq_base *const irq = __atomic_load_n(&bound_irq, __ATOMIC_ACQUIRE);
  if (words(tag) < 2 || in[1] != Pin || !irq)
    return;
  if (masked)
    irq->mark_masked();
  else
    irq->mark_unmasked();
}

Mword One_pin_icu::set_pin_mode(Mword tag, Mword const *in)
{
  if (words(tag) <= 2 || too_long(tag))
    return error(Msg_too_short);
  if (in[1] != Pin)
    return error(Invalid);
  return Kobject_reply::tag(Irq_chip_soft::set_mode(Pin, in[2]), 0);
}
