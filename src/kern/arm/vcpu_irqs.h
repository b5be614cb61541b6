#pragma once
// The virtual interrupts of one vCPU thread: the records that hold one of
// the four list registers and those waiting for one, and how the kernel
// injects, retracts and refills them. The hardware side is the virtual GIC
// interface; live says whether the thread's interface state is loaded in
// this CPU's GICH (the thread runs) or only saved in its Vgic_state.

#include "kern/arm/vgic.h"
#include "kern/arm/virq.h"

class Vcpu_irqs final
{
public:
  // Results of retract.
  enum Retracted
  {
    Was_free = 0,          // in no list
    From_pending = 1,      // taken out of the pending list
    From_lr = 2,           // taken out of a list register where it was only pending
    Forced_active = 3,     // forced out of a list register while active
    Forced_requeued = 4,   // the same, and it had been raised again meanwhile
    Left_active = 5,       // active in a list register and left there
  };

  // Results of inject.
  enum Injected
  {
    Raised_again,   // it held a list register already: queued once more
    In_lr,          // it went into a list register
    Waits_for_lr,   // all four are in use: pending
    Waits_for_guest, // the guest does not run its kernel: pending
  };

  // Presents r with word w to the guest; guest_on says whether the thread
  // runs its guest (extended vCPU in its user mode).
  Injected inject(Vgic *v, Vgic_state *s, Virq *r, Unsigned32 w, bool guest_on, bool live);
  // Takes r back; with force an active record is forgotten too.
  Retracted retract(Vgic *v, Vgic_state *s, Virq *r, bool live, bool force);
  // Moves pending records into free list registers of the live interface,
  // in their order, until none is free.
  void fill(Vgic *v, Vgic_state *s);
  // The guest ended the records in the list registers of mask eoied: each
  // is completed and leaves its register; one raised again meanwhile waits
  // for a register anew.
  void complete(Unsigned32 eoied);

  Virq_list const &in_lrs() const { return _lr_list; }
  Virq_list const &pending() const { return _pending_list; }

private:
  void take_lr(Virq *r, int n);

  Virq_list _lr_list;
  Virq_list _pending_list;
};

// The virtual-timer word, as the user sets it at 0x1c8 of the vCPU state
// and as the thread keeps it.
struct Vtimer_word
{
  enum : Unsigned32
  {
    Via_vgic = 1u << 16,       // deliver through the virtual GIC; clear: as an upcall
    Guest_enabled = 1u << 17,  // the guest has the virtual interrupt enabled
    Pending = 1u << 18,
    Active = 1u << 19,         // in service in a list register
    Kernel_bits = 0x007fffe0,  // bits 5 to 22: not for the virtual GIC
  };

  // Whether this CPU's timer pin should be unmasked for a thread whose
  // timer word is w: always for upcalls, through the virtual GIC only while
  // the guest takes the interrupt and none is outstanding.
  static bool pin_unmasked(Unsigned32 w)
  {
    if (!(w & Via_vgic))
      return true;
    return (w & Guest_enabled) && !(w & (Pending | Active));
  }

  // Whether a timer interrupt is outstanding in the guest's virtual GIC:
  // pending and taken by the guest, or in service.
  static bool busy(Unsigned32 w)
  {
    return (w & Via_vgic) && (((w & (Guest_enabled | Pending)) == (Guest_enabled | Pending)) || (w & Active));
  }
};

// The record of a thread's virtual timer; its word is the thread's copy of
// the timer word.
class Vtimer_virq final : public Virq
{
public:
  void delivered() override {}
  void completed() override { w &= ~Unsigned32(Vtimer_word::Pending | Vtimer_word::Active); }
  Unsigned32 word() override { return w & ~Unsigned32(Vtimer_word::Kernel_bits); }

  Unsigned32 w = 0;
};
