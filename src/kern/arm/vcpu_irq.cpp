// A vCPU's virtual interrupts on its CPU: injection into and retraction from
// its guest's list registers, and the two interrupts behind them, the
// virtual timer (PPI 27) and the virtual GIC's maintenance interrupt (PPI 25).

#include "kern/context.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "kern/irq_object.h"
#include "kern/thread.h"
#include "kern/arm/timer_regs.h"
#include "kern/arm/vcpu_entry.h"
#include "kern/arm/vcpu_state.h"
#include "types/static_object.h"

namespace {

enum : Mword
{
  Maintenance_ppi = 25,
  Vtimer_ppi = 27,
  Ppi_mode = 3,              // level, change the mode
  Cntv_ctl_imask = 1u << 1,  // the timer does not signal
  Maintenance_label = 0,
};

PER_CPU_DATA Cpu_local<Unsigned8> vtimer_ppi_unmasked;

// An interrupt of the kernel's own on one pin, its handler fixed.
class Vcpu_ppi final : public Irq_base
{
public:
  explicit Vcpu_ppi(Hit_func h) { handler = h; }
  void switch_mode(bool) override {}
};

Static_object<Vcpu_ppi> vtimer_irq;
Static_object<Vcpu_ppi> maintenance_irq;

void set_vtimer_pin(bool unmasked)
{
  Irq_base *const i = vtimer_irq.get();
  Cpu_number const cpu = current_cpu();
  if (unmasked)
    i->chip->unmask_percpu(cpu, i->pin);
  else
    i->chip->mask_percpu(cpu, i->pin);
  vtimer_ppi_unmasked.current() = unmasked;
}

// The guest that runs here and takes its interrupts as upcalls; null when
// the current thread runs none (its pin fired as the guest left).
Thread *guest_here()
{
  Thread *const t = Thread::current_thread();
  if (!t->runs_guest() || !(t->vcpu_state()->state & Q7_VCPU_F_EXCEPTIONS))
    return nullptr;
  return t;
}

void vtimer_hit(Irq_base *irq, void *)
{
  Thread *const t = guest_here();
  if (t)
    {
      Unsigned32 &w = t->vtimer()->w;
      if (!(w & Vtimer_word::Via_vgic))
        {
          // The monitor takes the timer: it stops signalling until re-armed.
          Timer_regs::write_cntv_ctl(Timer_regs::read_cntv_ctl() | Cntv_ctl_imask);
          vcpu_irq_upcall(t, Vtimer_ppi);
        }
      else if (!(w & Vtimer_word::Pending))
        {
          w |= Vtimer_word::Pending;
          if ((w & Vtimer_word::Guest_enabled) && !(w & Vtimer_word::Active))
            t->vcpu_inject_irq(t->vtimer()->word(), t->vtimer());
        }
    }
  // The level stays up until the guest re-arms the timer: the pin waits
  // for the next resume or the guest's end of the interrupt.
  if (vtimer_ppi_unmasked.current())
    set_vtimer_pin(false);
  irq->chip->ack(irq->pin);
}

void maintenance_hit(Irq_base *irq, void *)
{
  Thread *const t = guest_here();
  if (!t)
    // Nobody's interface may stay on to signal again.
    vgic->disable();
  else
    {
      Unsigned32 eoied;
      int const only_kernels = vgic->clear_eoied(t->vcpu_state()->vgic_state(), &eoied);
      t->vcpu_irqs()->complete(eoied);
      if (!only_kernels)
        vcpu_irq_upcall(t, Maintenance_label);
      else
        t->vtimer_sync_mask();
    }
  irq->chip->ack(irq->pin);
}

void attach(Irq_base *i, Mword ppi, Cpu_number cpu)
{
  assert_text(Irq_mgr::mgr->gsi_attach(i, ppi, false),
              "Irq_mgr::mgr->gsi_attach(this, _irq, false)");
  i->chip->set_mode_percpu(cpu, i->pin, Ppi_mode);
  i->chip->unmask_percpu(cpu, i->pin);
}

}

void vcpu_irqs_attach(Cpu_number cpu)
{
  if (!vgic || cpu >= Cpu_max)
    return;
  if (!vtimer_irq.constructed())
    {
      vtimer_irq.construct(vtimer_hit);
      maintenance_irq.construct(maintenance_hit);
    }
  attach(maintenance_irq.get(), Maintenance_ppi, cpu);
  attach(vtimer_irq.get(), Vtimer_ppi, cpu);
  vtimer_ppi_unmasked.cpu(cpu) = 1;
}

void Context::vcpu_inject_irq(Unsigned32 w, Virq *r)
{
  assert_text(on_home_or_offline(), "home_cpu() == current_cpu() || !Cpu::online(home_cpu())");
  assert(cpu_lock.test());
  Vcpu_irqs::Injected const res
      = _vcpu_irqs.inject(vgic, _vcpu_state->vgic_state(), r, w, runs_guest(), this == current());
  if (res != Vcpu_irqs::Waits_for_guest)
    return;
  if (Irq_base *const bell = __atomic_load_n(&_vcpu_doorbell, __ATOMIC_ACQUIRE))
    bell->handler(bell, Irq_object::Software);
}

Vcpu_irqs::Retracted Context::vcpu_retract_irq(Virq *r, bool force)
{
  assert(on_home_or_offline());
  assert(cpu_lock.test());
  return _vcpu_irqs.retract(vgic, _vcpu_state->vgic_state(), r, this == current(), force);
}

void Context::vgic_fill_lrs()
{
  assert(cpu_lock.test());
  _vcpu_irqs.fill(vgic, _vcpu_state->vgic_state());
}

void Context::vtimer_sync_mask()
{
  bool const want = Vtimer_word::pin_unmasked(_vtimer.w);
  if (want != bool(vtimer_ppi_unmasked.current()))
    set_vtimer_pin(want);
}
