// Bookkeeping of a vCPU's virtual interrupts against the four list registers.

#include "kern/arm/vcpu_irqs.h"

#include "kern/assert.h"

// n counts from 1, so lr == 0 can mean that r is in no list register. r must be off the pending
// list before this.
void Vcpu_irqs::take_lr(Virq *r, int n)
{
  r->lr = Unsigned8(n);
  _lr_list.push_back(r);
  r->delivered();
}

Vcpu_irqs::Injected Vcpu_irqs::inject(Vgic *v, Vgic_state *s, Virq *r, Unsigned32 w, bool guest_on,
                                      bool live)
{
  if (r->in_list())
    {
      // Raised while the guest still has it: once more when it ends it.
      assert_text(r->lr && !r->queued, "irq->lr && !irq->queued");
      // One bit, not a count: further raises before the guest ends it merge into a single repeat.
      r->queued = 1;
      return Raised_again;
    }
  assert_text(!r->lr, "!irq->lr");

  if (!guest_on)
    {
      _pending_list.push_back(r);
      return Waits_for_guest;
    }
  if (int const n = v->inject(s, w, live))
    {
      take_lr(r, n);
      return In_lr;
    }
  _pending_list.push_back(r);
  return Waits_for_lr;
}

Vcpu_irqs::Retracted Vcpu_irqs::retract(Vgic *v, Vgic_state *s, Virq *r, bool live, bool force)
{
  if (!r->in_list())
    return Was_free;
  if (!r->lr)
    {
      Virq_list::remove(r);
      return From_pending;
    }

  int const active = v->retract(s, r->lr - 1, live, force);
  // r keeps its lr and its place in _lr_list, so complete() still finds it.
  if (active && !force)
    return Left_active;
  Unsigned8 const was_queued = r->queued;
  r->lr = 0;
  r->queued = 0;
  Virq_list::remove(r);
  if (!active)
    return From_lr;
  return was_queued ? Forced_requeued : Forced_active;
}

void Vcpu_irqs::fill(Vgic *v, Vgic_state *s)
{
  while (Virq *r = _pending_list.front())
    {
      assert_text(!r->lr, "!irq->lr");
      int const n = v->inject(s, r->word(), true);
      // r was not unlinked, so it stays first in line for the next fill.
      if (!n)
        return;
      Virq_list::remove(r);
      take_lr(r, n);
    }
}

void Vcpu_irqs::complete(Unsigned32 eoied)
{
  Virq *r = _lr_list.front();
  while (r)
    {
      // Fetched first, since r may move to the pending list below and its link with it.
      Virq *const next = _lr_list.after(r);
      // Bit 0 stands for lr 1: eoied 0x4 matches the entry with lr 3.
      if (eoied & (1u << (r->lr - 1)))
        {
          Virq_list::remove(r);
          r->completed();
          r->lr = 0;
          if (r->queued)
            {
              r->queued = 0;
              // lr is 0 by now, as fill() asserts.
              _pending_list.push_back(r);
            }
        }
      r = next;
    }
}
