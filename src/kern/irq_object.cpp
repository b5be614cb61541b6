/*
 * Allocates interrupt objects from one slab against a quota and keeps each object's unmasked flag
 * in step with its chip. Handlers pass their upstream argument on to the masking and acknowledging
 * helpers, which compare it with Software to decide whether the controller is owed an
 * acknowledgement.
 */
#include "kern/irq_object.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/irq_chip.h"
#include "kern/irq_sender.h"
#include "kern/kmem_slab.h"
#include "kern/ram_quota.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "types/static_object.h"

namespace {

Kobject_type_desc::Base const bases[] = { { &Kobject::type_desc, sizeof(Irq_base) } };

Static_object<Kmem_slab> irq_slab;

// Senders are the larger kind: one element size serves every IRQ object.
constexpr Mword Elem_size = sizeof(Irq_sender);

// Only its address matters: it differs from the null that hit() passes for a hardware interrupt.
char software_marker;

}

void *const Irq_object::Software = &software_marker;

Kobject_type_desc const Irq_object::type_desc = { bases, 1, sizeof(Irq_object) };

void Irq_object::init_slab() { irq_slab.construct(Elem_size, 4, "fixed size"); }

void *Irq_object::alloc(Ram_quota *quota)
{
  if (!quota->alloc(Elem_size))
    return nullptr;
  void *const m = irq_slab->alloc();
  // The quota was charged first, so a refusal by the slab must return the charge.
  if (!m)
    quota->free(Elem_size);
  return m;
}

void Irq_object::free(void *p, Ram_quota *quota)
{
  assert_text(quota, "irq->_q");
  irq_slab->free(p);
  quota->free(Elem_size);
}

Irq_object::Irq_object(Ram_quota *quota) : _q(quota)
{
  // An unbound object still has a chip, so the helpers call it without a null check.
  chip = &default_irq_chip;
  _irq_lock.init();
}

void Irq_object::destroy(Reap_list *reap)
{
  TRACE_POINT(kobj_del, tbuf_record_object(r, this));
  Kobject::destroy(reap);
  Cpu_lock_guard g;
  _irq_lock.lock();
  unbind_chip_locked();
  _irq_lock.unlock();
}

void Irq_object::unbind_chip_locked() { chip->unbind(this); }

void Irq_object::unmask_pin()
{
  if (mark_unmasked())
    chip->unmask(pin);
}

void Irq_object::mask_pin()
{
  if (mark_masked())
    chip->mask(pin);
}

void Irq_object::mask_and_ack_pin(void *upstream)
{
  // A pin that was already masked still gets its ack.
  if (upstream == Software)
    mask_pin();
  else if (mark_masked())
    chip->mask_and_ack(pin);
  else
    chip->ack(pin);
}

void Irq_object::ack_pin(void *upstream)
{
  if (upstream != Software)
    chip->ack(pin);
}
