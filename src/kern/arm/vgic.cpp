// List-register operations of the virtual GIC interface.

#include "kern/arm/vgic.h"

#include "kern/panic.h"

// Moves virtual interrupts between a Vgic_state and the GICH registers. load and save carry a
// whole interface, while inject, retract and clear_eoied work on single list registers. They share
// kernel_mask: inject sets a register's bit, retract and clear_eoied clear it, and save uses it to
// filter what the guest sees.
Vgic *vgic;

namespace {

// The virtual-interrupt word's fields.
enum : Unsigned32
{
  W_group1_shift = 23,
  W_prio_shift = 24,
  W_prio_mask = 0x1f,
};

inline void data_barrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

}

Unsigned32 Vgic::lr_value(Unsigned32 w)
{
  // Bits 10 to 22 of w are dropped and the priority moves down one bit: 0x0a800025 (number 0x25,
  // group 1, priority 10) becomes 0x55080025.
  return (w & Lr_vid_mask) | Lr_eoi | (((w >> W_prio_shift) & W_prio_mask) << Lr_prio_shift)
         | Lr_pending | (((w >> W_group1_shift) & 1) ? Unsigned32(Lr_group1) : 0u);
}

int Vgic::save(Vgic_state *s)
{
  Unsigned32 const hcr = read(Hcr);
  if (!(hcr & Hcr_en))
    return 0;

  s->hcr = hcr;
  s->vmcr = read(Vmcr);
  s->misr = read(Misr);
  s->eisr = read(Eisr0);
  s->elsr = read(Elsr0) & Lr_mask;
  // The guest's view leaves out what the kernel injected for itself.
  if (s->kernel_mask)
    {
      s->eisr &= ~s->kernel_mask;
      // With eisr 0b0110 and kernel_mask 0b0010, 0b0100 remains, so Misr_eoi stays set for the
      // guest's own register.
      if (!s->eisr)
        s->misr &= ~Misr_eoi;
    }
  for (unsigned n = 0; n < Nr_lrs; ++n)
    s->lr[n] = read(lr(n));
  s->apr[0] = read(Apr);
  return 1;
}

void Vgic::write_off()
{
  write(Hcr, 0);
  write(Vmcr, 0);
  write(Apr, 0);
  data_barrier();
}

void Vgic::disable() { write_off(); }

void Vgic::load(Vgic_state const *s, bool enable)
{
  if (!enable || !(s->hcr & Hcr_en))
    {
      disable();
      return;
    }
  write(Vmcr, s->vmcr);
  write(Apr, s->apr[0]);
  for (unsigned n = 0; n < Nr_lrs; ++n)
    write(lr(n), s->lr[n]);
  // Written last, so an interface that was off starts with its list registers already filled.
  write(Hcr, s->hcr);
  data_barrier();
}

int Vgic::save_and_disable(Vgic_state *s)
{
  int const saved = save(s);
  write_off();
  return saved;
}

int Vgic::inject(Vgic_state *s, Unsigned32 w, bool live)
{
  Unsigned32 const free = (live ? read(Elsr0) : s->elsr) & Lr_mask;
  if (!free)
    return 0;

  // If free is 0b1100, register 2 is taken, kernel_mask gains 0b0100 and the result is 3, as 0
  // means none was free.
  unsigned const n = __builtin_ctz(free);
  Unsigned32 const v = lr_value(w);
  s->lr[n] = v;
  s->kernel_mask |= 1u << n;
  if (live)
    write(lr(n), v);
  else
    s->elsr &= ~(1u << n);
  return n + 1;
}

int Vgic::retract(Vgic_state *s, unsigned n, bool live, bool force)
{
  Unsigned32 const bit = 1u << n;
  if (s->lr[n] & Lr_active)
    {
      if (force)
        s->kernel_mask &= ~bit;
      return 1;
    }
  s->lr[n] = 0;
  if (live)
    write(lr(n), 0);
  s->kernel_mask &= ~bit;
  s->elsr |= bit;
  return 0;
}

int Vgic::clear_eoied(Vgic_state *s, Unsigned32 *eoied)
{
  if (!s->kernel_mask)
    {
      *eoied = 0;
      return 0;
    }
  // Registers outside kernel_mask are left alone even when ended, which can keep Misr nonzero.
  Unsigned32 const e = read(Eisr0) & s->kernel_mask;
  *eoied = e;
  s->kernel_mask &= ~e;
  for (unsigned n = 0; n < Nr_lrs; ++n)
    if (e & (1u << n))
      write(lr(n), 0);
  return read(Misr) == 0;
}

void Vgic::init_state(Vgic_state *s)
{
  s->hcr = 0;
  s->vmcr = 0;
  s->misr = 0;
  s->eisr = 0;
  // A state that never ran has all its list registers free.
  s->elsr = Lr_mask;
  Unsigned32 vtr = read(Vtr);
  Unsigned32 const list_regs = vtr & Vtr_list_regs_mask;
  if (list_regs < Vtr_list_regs_used)
    panic("GIC implements fewer virtual line registers than required.");
  // The field is the count minus one: 15, for sixteen registers, becomes 3, matching the Nr_lrs
  // that save and load handle.
  if (list_regs > Vtr_list_regs_used)
    vtr = (vtr & ~Vtr_list_regs_mask) | Vtr_list_regs_used;
  s->vtr = vtr;
  for (Unsigned32 &w : s->apr)
    w = 0;
  for (Unsigned32 &w : s->lr)
    w = 0;
  s->kernel_mask = 0;
}
