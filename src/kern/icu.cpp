#include "kern/icu.h"

#include <stdio.h>

#include "kern/cap_item.h"
#include "kern/cpu_lock.h"
#include "kern/initial_kobjects.h"
#include "kern/irq_base.h"
#include "kern/irq_object.h"
#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "kern/kobject_serve.h"
#include "kern/kobject_reply.h"
#include "kern/platform.h"
#include "kern/task.h"
#include "types/static_object.h"

namespace {

using namespace Kobject_reply;

enum : Signed32
{
  Proto_icu = -1,
  Proto_platform_control = 0,
};

enum : Mword
{
  Max_message = 63,        // words and items of a request that fits the UTCB
  Info_has_msis = 0x80000000,
  // Rights bit 1: changing the controller or the machine. A capability
  // without it only asks.
  Right_control = 2,
  Right_bind = 1,   // rights bit 0 of the IRQ object's capability
};

bool too_long(Mword tag) { return words(tag) + items(tag) > Max_message; }

Static_object<Icu> the_icu;

Kobject_type_desc::Base const bases[] = { { &Kobject::type_desc, 0 } };

// The user-controlled object bound behind gsi, or null (none bound, no
// chip, or one of the kernel's own interrupts).
Irq_base *user_irq(Irq_mgr::Chip_pin cp)
{
  if (!cp.chip)
    return nullptr;
  Irq_base *const irq = cp.chip->irq(cp.pin);
  return irq && irq->user_controlled() ? irq : nullptr;
}

// The IRQ object the request's item names, when both capabilities carry
// their right: 0 or the reply tag.
Mword named_irq(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Irq_object **irq)
{
  if (words(tag) < 2 || !items(tag) || too_long(tag))
    return error(Msg_too_short);
  if (!(rights & Right_control))
    return error(No_right);
  Unsigned8 irq_rights;
  if (Mword const r = Cap_item::lookup<Irq_object>(caller, tag, in, irq, &irq_rights))
    return r;
  return (irq_rights & Right_bind) ? 0 : error(No_right);
}

}

Kobject_type_desc const Icu::type_desc = { bases, 1, sizeof(Icu) };

void Icu::init() { Initial_kobjects::register_obj(the_icu.construct(), C_icu); }

void Icu::operator delete(void *)
{
  puts("WARNING: tried to delete kernel ICU object.\n         The system is now useless");
}

void Icu::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Task *const caller = current_task();
  Kobject_invocation::serve(flags, frame, utcb,
                          [&](Mword *out) { return kinvoke(caller, rights, frame[0], utcb, out); });
}

Mword Icu::kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out)
{
  switch (label(tag))
    {
    case Proto_icu:
      return icu_protocol(caller, rights, tag, in, out);
    case Proto_platform_control:
      return platform_control(rights, tag, in);
    default:
      return error(No_protocol);
    }
}

Mword Icu::icu_protocol(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out)
{
  if (!words(tag))
    return error(Msg_too_short);

  switch (in[0])
    {
    case Op_bind:
      return bind(caller, rights, tag, in);
    case Op_unbind:
      return unbind(caller, rights, tag, in);
    case Op_info:
      return info(tag, out);
    case Op_msi_info:
      return msi_info(tag, in, out);
    case Op_unmask:
    case Op_mask:
      set_masked(rights, tag, in, in[0] == Op_mask);
      return No_reply_flag;
    case Op_set_mode:
      return set_mode(rights, tag, in);
    default:
      return error(No_opcode);
    }
}

// A refused bind leaves the object where it was: it leaves its old pin
// only once it holds the new one, which a pin of the kernel's own
// interrupts never is free for, and which a bind of another CPU cannot
// take from it meanwhile.
Mword Icu::bind(Task *caller, Unsigned8 rights, Mword tag, Mword *in)
{
  Irq_object *irq;
  if (Mword const r = named_irq(caller, rights, tag, in, &irq))
    return r;

  Irq_mgr::Chip_pin const cp = Irq_mgr::mgr->chip(in[1]);
  if (!cp.chip)
    return error(Invalid);
  Cpu_lock_guard g;
  Spin_lock_guard l(irq->_irq_lock);
  if (irq->chip == cp.chip && irq->pin == cp.pin)
    return 0;
  if (!cp.chip->reserve(cp.pin))
    return error(Invalid);
  irq->chip->unbind(irq);
  cp.chip->attach_reserved(irq, cp.pin);
  int const cpu = cp.chip->pin_target_cpu(cp.pin);
  if (cpu != -1)
    cp.chip->set_cpu(cp.pin, unsigned(cpu));
  return 0;
}

// Only the object named leaves, and only the pin it is bound to: no other
// object, least of all one of the kernel's own, is touched.
Mword Icu::unbind(Task *caller, Unsigned8 rights, Mword tag, Mword *in)
{
  Irq_object *irq;
  if (Mword const r = named_irq(caller, rights, tag, in, &irq))
    return r;

  Irq_mgr::Chip_pin const cp = Irq_mgr::mgr->chip(in[1]);
  Cpu_lock_guard g;
  Spin_lock_guard l(irq->_irq_lock);
  if (cp.chip && irq->chip == cp.chip && irq->pin == cp.pin)
    cp.chip->unbind(irq);
  return 0;
}

Mword Icu::info(Mword tag, Mword *out)
{
  if (too_long(tag))
    return error(Msg_too_short);
  Mword const msis = Irq_mgr::mgr->nr_msis();
  out[0] = msis ? Mword(Info_has_msis) : 0;
  out[1] = Irq_mgr::mgr->nr_irqs();
  out[2] = msis;
  return Kobject_reply::tag(0, 3);
}

Mword Icu::msi_info(Mword tag, Mword const *in, Mword *out)
{
  if (words(tag) < 4 || too_long(tag))
    return error(Msg_too_short);
  Unsigned64 addr;
  Unsigned32 data;
  int const r = Irq_mgr::mgr->msi_info(in[1], &addr, &data);
  if (r < 0)
    return Kobject_reply::tag(r, 0);
  out[0] = Mword(addr);
  out[1] = Mword(addr >> 32);
  out[2] = data;
  return Kobject_reply::tag(r, 4);
}

// Without the control right, or for a pin that holds one of the kernel's
// own interrupts, nothing happens: a stopped tick would stop the system.
void Icu::set_masked(Unsigned8 rights, Mword tag, Mword const *in, bool masked)
{
  if (words(tag) < 2 || !(rights & Right_control))
    return;
  Irq_mgr::Chip_pin const cp = Irq_mgr::mgr->chip(in[1]);
  Irq_base *const irq = user_irq(cp);
  if (!irq)
    return;
  if (masked)
    {
      if (irq->mark_masked())
        irq->chip->mask(irq->pin);
    }
  else if (irq->mark_unmasked())
    irq->chip->unmask(irq->pin);
}

Mword Icu::set_mode(Unsigned8 rights, Mword tag, Mword const *in)
{
  if (words(tag) < 3 || too_long(tag))
    return error(Msg_too_short);
  if (!(rights & Right_control))
    return error(No_right);
  Irq_mgr::Chip_pin const cp = Irq_mgr::mgr->chip(in[1]);
  if (!cp.chip || cp.pin >= cp.chip->nr_pins())
    return error(Invalid);
  // The kernel's own pins keep the mode the kernel gave them.
  Irq_base *const bound = cp.chip->irq(cp.pin);
  if (bound && !bound->user_controlled())
    return error(Invalid);

  int const r = cp.chip->set_mode(cp.pin, in[2]);
  if (bound)
    {
      bound->_irq_lock.lock();
      if (bound->chip == cp.chip && bound->pin == cp.pin)
        bound->switch_mode(cp.chip->is_edge_triggered(cp.pin));
      bound->_irq_lock.unlock();
    }
  return Kobject_reply::tag(r, 0);
}

// Restarting needs the control right: a capability handed out without it
// cannot take the machine down.
Mword Icu::platform_control(Unsigned8 rights, Mword tag, Mword const *in)
{
  if (!words(tag))
    return error(Msg_too_short);

  switch (in[0])
    {
    case Pfc_op_reset:
      if (words(tag) != 2)
        return error(Invalid);
      if (in[1] != Pfc_reset_arg)
        return error(No_opcode);
      if (!(rights & Right_control))
        return error(No_right);
      platform_reset();
    case Pfc_op_nop:
      return 0;
    case Pfc_op_none:
      return error(Busy);
    default:
      return error(No_opcode);
    }
}
