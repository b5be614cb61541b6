// The lazy FPU switch: a thread reaches the unit only while it owns it;
// its first FPU instruction after another thread used the unit traps, and
// the switch moves the registers and the ownership over.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/arm/fpu.h"
#include "kern/arm/fpu_insn.h"
#include "kern/arm/fpu_regs.h"
#include "kern/arm/trap_route.h"
#include "kern/arm/user_insn.h"

namespace {

enum : Mword
{
  Insn_size = 4,                 // every FPU instruction, ARM or Thumb
  Rt_shift = 12,
  Reg_sp = 13,
  Reg_lr = 14,
  Ec_mask = 0x3fu << Hsr_ec_shift,
  Psr_thumb = 0x20,
};

// The user register an instruction names as Rt; null for the pc, which no
// emulated read may write.
Mword *user_reg(Trap_state *ts, Mword rt)
{
  if (rt < Reg_sp)
    return &ts->r[rt];
  if (rt == Reg_sp)
    return &ts->usp;
  if (rt == Reg_lr)
    return &ts->ulr;
  return nullptr;
}

// Goes on after the instruction the kernel dealt with in its place.
void step_over(Trap_state *ts)
{
  ts->pc += Insn_size;
  ts->psr = psr_after_skip(ts->psr);
}

Mword id_register_value(Fpu_id_reg reg)
{
  switch (reg)
    {
    case Fpu_id_reg::Fpsid: return Fpu::current().fpsid;
    case Fpu_id_reg::Mvfr1: return Fpu_regs::read_mvfr1();
    case Fpu_id_reg::Mvfr0: return Fpu_regs::read_mvfr0();
    case Fpu_id_reg::None: break;
    }
  return 0;
}

}

// The unit is on and the instruction trapped all the same: user mode may
// not read the ID registers, so the kernel reads them for it. Anything
// else is an undefined instruction.
int Thread::emulate_fpu_id_read(Mword insn, Trap_state *ts)
{
  Fpu_id_reg const reg = vmrs_id_register(insn);
  Mword *const rt = user_reg(ts, (insn >> Rt_shift) & 0xf);
  if (reg == Fpu_id_reg::None || !rt)
    {
      ts->error_code &= ~Ec_mask;
      return 0;
    }
  *rt = id_register_value(reg);
  step_over(ts);
  return 1;
}

// Makes the thread the owner of this CPU's unit with its own registers
// loaded; false when it has no state and its quota cannot hold one.
bool Thread::take_fpu()
{
  Fpu &f = Fpu::current();
  if (f.owner == this)
    {
      Fpu::enable();
      return true;
    }

  if (!fpu_state())
    {
      Fpu_state *const s = Fpu::alloc_state(_quota);
      if (!s)
        return false;
      set_fpu_state(s);
    }

  Fpu::enable();
  if (Context *const old = f.owner)
    {
      assert_text(old->state() & Thread_fpu_owner, "state() & Thread_fpu_owner");
      assert_text(old->fpu_state(), "fpu_state().valid()");
      Fpu::save_state(old->fpu_state());
      old->state_del(Thread_fpu_owner);
    }
  Fpu::restore_state(fpu_state());
  f.owner = this;
  state_add(Thread_fpu_owner);
  return true;
}

int Thread::switch_fpu(Mword insn, Trap_state *ts)
{
  Mword const cond = insn >> Insn_cond_shift;
  // A failing condition makes the instruction a no-op: step over it.
  if (!fpu_condition_passes(cond, ts->psr))
    {
      step_over(ts);
      return 1;
    }

  if (Fpu::is_on())
    return emulate_fpu_id_read(insn, ts);

  if (!(state() & Thread_vcpu_fpu_disabled) && take_fpu())
    return 1;

  // No unit for the thread: its handler sees an FPU access trap.
  ts->error_code = fpu_access_syndrome(ts->error_code, cond);
  return 0;
}

int Thread::handle_fpu_trap(Trap_state *ts)
{
  assert_text(ts->error_code & Hsr_il, "ts->esr.il()");
  assert(!Fpu::is_enabled());
  // The syndrome holds the condition; the instruction itself is not read.
  return switch_fpu(fpu_trap_condition(ts->error_code) << Insn_cond_shift, ts);
}

int Thread::handle_undefined_fpu(Trap_state *ts)
{
  bool const thumb = ts->psr & Psr_thumb;
  Mword insn;
  switch (read_user_insn(vm_space(), user_access_probe(), ts->pc, thumb, &insn))
    {
    case User_insn::Read:
      break;
    case User_insn::Unmapped:
      return 1;
    case User_insn::Unreadable:
      return 0;
    }
  if (!(thumb ? is_fpu_insn_thumb(insn) : is_fpu_insn_arm(insn)))
    return 0;
  return switch_fpu(insn, ts);
}
