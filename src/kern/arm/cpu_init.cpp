// Per-CPU set-up for HYP mode: the identification registers and the HYP
// configuration that makes lower modes trap into the kernel.

#include <stdio.h>

#include "kern/assert.h"
#include "kern/cpu_local.h"
#include "kern/arm/cpu.h"
#include "kern/arm/hdcr.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vectors.h"

namespace {

enum : Mword
{
  Mpidr_affinity_mask = 0x00ffffff,
  Vtcr_default = 0x80003540,   // stage 2 from level 1, WBWA, inner shareable, 32-bit input
  Hcr_default = 0x0e78103f,    // VM SWIO PTW FMO IMO AMO DC TSC TIDCP TAC TSW TTLB TVM TGE
  Hstr_default = 0x00039f6f,   // trap lower-mode c0-c3, c5, c6, c8-c12, c15, ThumbEE, Jazelle
  Hcptr_default = 0x001033ff,  // trap CP0-CP9, CP12, CP13 and trace; CP10/11 until Fpu::init
  Sctlr_mmu = 1u << 0,
};

}

void Cpu::init(bool resume, bool is_boot_cpu)
{
  if (is_boot_cpu)
    {
      _boot_cpu = this;
      set_cpu_online(id, true);
      set_cpu_present(id);
    }

  phys_id = Sysreg::read_mpidr() & Mpidr_affinity_mask;
  id_pfr0 = Sysreg::read_id_pfr0();
  id_pfr1 = Sysreg::read_id_pfr1();
  id_dfr0 = Sysreg::read_id_dfr0();
  id_afr0 = Sysreg::read_id_afr0();
  id_mmfr0 = Sysreg::read_id_mmfr0();
  id_mmfr1 = Sysreg::read_id_mmfr1();
  id_mmfr2 = Sysreg::read_id_mmfr2();
  id_mmfr3 = Sysreg::read_id_mmfr3();
  init_hyp();
}

void Cpu::init_hyp()
{
  Sysreg::write_vtcr(Vtcr_default);

  assert(!(reinterpret_cast<Mword>(hyp_vector_base) & 31));
  Sysreg::write_hvbar(reinterpret_cast<Mword>(hyp_vector_base));

  Sysreg::write_hdcr(hdcr_value(id_dfr0, Sysreg::read_hdcr(), Sysreg::read_pmcr()));
  Sysreg::write_sctlr(Sysreg::read_sctlr() & ~Sctlr_mmu);
  Sysreg::write_hcr(Hcr_default);
  Sysreg::write_hstr(Hstr_default);
  Sysreg::dsb();
  Sysreg::isb();
  Sysreg::write_hcptr(Hcptr_default);
}

void Cpu::print_id_regs() const
{
  printf("CPU%u: ID_PFR[01]:  %08lx %08lx ID_[DA]FR0: %08lx %08lx\n"
         "%*s ID_MMFR[04]: %08lx %08lx %08lx %08lx\n",
         unsigned(id), (unsigned long)id_pfr0, (unsigned long)id_pfr1, (unsigned long)id_dfr0,
         (unsigned long)id_afr0, id < 10 ? 5 : 6, "", (unsigned long)id_mmfr0,
         (unsigned long)id_mmfr1, (unsigned long)id_mmfr2, (unsigned long)id_mmfr3);
}

void Cpu::print_cache_config()
{
  printf("Cache config: %s\n", "ON");
}
