#pragma once
// The context switch of the IPC path's direct hand-over, inline for the
// IPC fast path; context_switch_direct.cpp holds the road's copy. Its
// caller has ruled out what makes switch_exec look twice: the partner is
// runnable on this CPU, no lock holder is involved on either side, and
// neither context is a guest or a vCPU. So the HYP register bank is the
// plain thread's part of switch_hyp_regs, and of that only what differs
// between two plain threads: the timer registers and HCR are a plain
// thread's already, the same for every one of them, and TPIDRURO,
// which user mode cannot write, holds what the context noted when it set
// it. The address space changes before the stack does: the kernel runs on
// its own tables, so nothing is left to do on arrival. Nothing on the way
// is called that would look up the CPU again: this context's own CPU field
// names it.

#include "kern/context.h"
#include "kern/mem_space.h"
#include "kern/task.h"
#include "kern/arm/fpu.h"
#include "kern/arm/fpu_regs.h"
#include "kern/arm/switch_stack.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vgic.h"
#include "kern/arm/vmid_alloc.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

namespace Direct_switch {

// The lazy FPU of switch_fpu_access on the unit itself: the owner leaving
// traps access again; the owner arriving opens the unit. Neither is a
// vCPU, the only kind of thread whose unit stays disabled while it owns
// it, so the owner arriving always gets it open, and the owner leaving
// has it open (a second write of the trap bits would do no harm). FPEXC needs neither saving nor restoring: while access traps,
// the kernel included, no one can change it, so the unit's own register
// still holds the owner's value when the owner gets the unit back.
// Before_exit: an exception return to the arriving context's user mode
// follows, which synchronises the HCPTR write; otherwise the kernel may
// reach the unit on the arriving context's way and must see it open.
// Leaving, the write needs no synchronisation either way: the kernel never
// relies on its own FPU access trapping.
template <bool Before_exit>
[[gnu::always_inline]] inline void hand_over_fpu(Mword from_state, Mword to_state)
{
  Mword hcptr = Sysreg::read_hcptr();
  if (Before_exit)
    {
      // Without the synchronisation both steps fit in one write, which
      // costs less than the tests around two.
      if (from_state & Thread_fpu_owner)
        hcptr |= Fpu_regs::Hcptr_tcp10_tcp11;
      if (to_state & Thread_fpu_owner)
        hcptr &= ~Fpu_regs::Hcptr_tcp10_tcp11;
      Sysreg::write_hcptr(hcptr);
      return;
    }
  if (from_state & Thread_fpu_owner)
    {
      hcptr |= Fpu_regs::Hcptr_tcp10_tcp11;
      Sysreg::write_hcptr(hcptr);
    }
  if (to_state & Thread_fpu_owner)
    {
      Sysreg::write_hcptr(hcptr & ~Fpu_regs::Hcptr_tcp10_tcp11);
      if (!Before_exit)
        Sysreg::isb();
    }
}

inline Mem_space *space_of(Mword space_word)
{
  return reinterpret_cast<Mem_space *>(space_word & ~Mword(Context::Space_flag));
}

}

// Inline: switch_direct and the IPC fast path are its callers.
[[gnu::always_inline]] inline Context::Switch_result
Context::switch_direct_inline(Context *t, Address exit_frame, Mword from_state, Mword to_state,
                              Cpu_number cpu)
{
  TRACE_POINT(csw, tbuf_record_csw(r, t, t, 0));
  t->_donor = t;
  t->_cpu = cpu;
  if (exit_frame)
    Direct_switch::hand_over_fpu<true>(from_state, to_state);
  else
    Direct_switch::hand_over_fpu<false>(from_state, to_state);

  _tls_rw = Sysreg::read_tpidrurw();
  // HCR stays: a thread that was never a vCPU has the default HCR, with
  // TGE or without it as a guest, and neither side is a guest.
  // Neither is a vCPU, which alone may run in another space than its own.
  Mem_space *const from_space = Direct_switch::space_of(_space);
  // A task with the virtual GIC mapped leaves the interface off behind it.
  if (static_cast<Task &>(*from_space).uses_vgic())
    vgic->disable();
  // Both words in one load, before the first register write.
  Mword const tls_rw = t->_tls_rw, tls_ro = t->_tls_ro;
  Sysreg::write_tpidrurw(tls_rw);
  Sysreg::write_tpidruro(tls_ro);
  Mem_space *const s = Direct_switch::space_of(t->_space);
  if (s != from_space)
    {
      if (exit_frame)
        Vmid_alloc::vmids.switch_space<true>(s, s->vmid_words(), cpu);
      else
        Vmid_alloc::vmids.switch_space(s, s->vmid_words(), cpu);
    }

  if (exit_frame)
    switch_stack_exit(&_kernel_sp, exit_frame);
  else
    switch_stack_direct(&_kernel_sp, t->_kernel_sp);

  // Moved to another CPU while away: the new CPU's requests are not ours.
  if (home_cpu() != this->cpu())
    return Switched;
  return handle_pending_requests() ? Switched_resched : Switched;
}
