/*
 * Carries out the kernel's Fpu operations on fake_fpu, a unit in memory. FPEXC is live in the unit
 * while access is open; disable() parks it in the current CPU's Fpu and enable() loads it back.
 * Saving and restoring expect access to be open.
 */
#include "fake_fpu_unit.h"

#include <cstring>

#include <gtest/gtest.h>

#include "kern/cpu_local.h"
#include "kern/arm/fpu_regs.h"

Fake_fpu_unit fake_fpu;

bool Fpu::_has_d32 = true;

Fpu &Fpu::current() { return fpu(current_cpu()); }

bool Fpu::is_enabled() { return !fake_fpu.trapped; }

bool Fpu::is_on() { return is_enabled() && (fake_fpu.fpexc & Fpu_regs::Fpexc_en); }

void Fpu::enable()
{
  fake_fpu.trapped = false;
  fake_fpu.fpexc = current().fpexc;
}

void Fpu::disable()
{
  // A second disable would overwrite the parked FPEXC with whatever the trapped unit holds.
  if (!is_enabled())
    return;
  current().fpexc = fake_fpu.fpexc;
  fake_fpu.trapped = true;
}

// The real unit faults when the kernel touches it while access traps.
void Fpu::save_state(Fpu_state *s)
{
  EXPECT_FALSE(fake_fpu.trapped) << "save with access trapped";
  ++fake_fpu.saves;
  s->fpexc = fake_fpu.fpexc;
  // Set only after the copy, so the state keeps the enable bit as it was.
  fake_fpu.fpexc |= Fpu_regs::Fpexc_en;
  s->fpscr = fake_fpu.fpscr;
  std::memcpy(s->d0_15, fake_fpu.d, sizeof(s->d0_15));
  std::memcpy(s->d16_31, fake_fpu.d + 16, sizeof(s->d16_31));
}

void Fpu::read_exception_state(Fpu_state *s)
{
  bool const trapped = fake_fpu.trapped;
  enable();
  s->fpexc = fake_fpu.fpexc;
  // With EX clear, fpinst and fpinst2 in s keep their old values.
  if (s->fpexc & Fpu_regs::Fpexc_ex)
    {
      s->fpinst = fake_fpu.fpinst;
      if (s->fpexc & Fpu_regs::Fpexc_fp2v)
        s->fpinst2 = fake_fpu.fpinst2;
    }
  // Puts back the FPEXC that enable() loaded.
  if (trapped)
    disable();
}

void Fpu::restore_state(Fpu_state const *s)
{
  EXPECT_FALSE(fake_fpu.trapped) << "restore with access trapped";
  ++fake_fpu.restores;
  fake_fpu.fpscr = s->fpscr;
  std::memcpy(fake_fpu.d, s->d0_15, sizeof(s->d0_15));
  std::memcpy(fake_fpu.d + 16, s->d16_31, sizeof(s->d16_31));
  fake_fpu.fpexc = s->fpexc;
}
