// The context switch's part for extended vCPUs: the guest's system
// registers and virtual GIC go into the state page of the vCPU that leaves
// and come from that of the one that arrives; a plain thread after one gets
// a plain thread's lower modes back.

#include "kern/context.h"

#include "kern/arm/cpu.h"
#include "kern/arm/fpu_regs.h"
#include "kern/arm/guest_regs.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vcpu_state.h"

namespace {

enum : Mword
{
  Plain_hstr = 0x39f6f,
  Sctlr_m = 1u << 0,
  Sctlr_c = 1u << 2,
  Sctlr_i = 1u << 12,
  Hcr_dc = 1u << 12,
};

void save_block(Vcpu_state *v)
{
  v->csselr = Sysreg::read_csselr();
  v->sctlr = Sysreg::read_sctlr();
  v->cpacr = Fpu_regs::read_cpacr();
  v->dfsr = Guest_regs::read_dfsr();
  v->ifsr = Guest_regs::read_ifsr();
  v->adfsr = Guest_regs::read_adfsr();
  v->aifsr = Guest_regs::read_aifsr();
  v->dfar = Guest_regs::read_dfar();
  v->ifar = Guest_regs::read_ifar();
  v->prrr = Guest_regs::read_prrr();
  v->nmrr = Guest_regs::read_nmrr();
  v->amair0 = Guest_regs::read_amair0();
  v->amair1 = Guest_regs::read_amair1();
  v->vbar = Guest_regs::read_vbar();
  v->fcseidr = Guest_regs::read_fcseidr();
  v->ttbr0 = Guest_regs::read_ttbr0();
  v->ttbr1 = Guest_regs::read_ttbr1();
  v->ttbcr = Guest_regs::read_ttbcr();
  v->dacr = Sysreg::read_dacr();
}

// A context whose HCR has DC or TGE must not find its stage 1 switched on.
void load_block(Vcpu_state const *v, Unsigned64 hcr)
{
  Sysreg::write_hstr(0);
  Sysreg::write_csselr(v->csselr);
  bool const mmu_off = hcr & (Unsigned64(Hcr_dc) | Hyp_regs::Hcr_tge);
  Sysreg::write_sctlr(mmu_off ? v->sctlr & ~Mword(Sctlr_m) : v->sctlr);
  Fpu_regs::write_cpacr(v->cpacr);
  Sysreg::write_dacr(v->dacr);
  Guest_regs::write_dfsr(v->dfsr);
  Guest_regs::write_ifsr(v->ifsr);
  Guest_regs::write_adfsr(v->adfsr);
  Guest_regs::write_aifsr(v->aifsr);
  Guest_regs::write_dfar(v->dfar);
  Guest_regs::write_ifar(v->ifar);
  Guest_regs::write_prrr(v->prrr);
  Guest_regs::write_nmrr(v->nmrr);
  Guest_regs::write_amair0(v->amair0);
  Guest_regs::write_amair1(v->amair1);
  Guest_regs::write_vbar(v->vbar);
  Guest_regs::write_fcseidr(v->fcseidr);
  Guest_regs::write_vmpidr(v->vmpidr);
  Guest_regs::write_vpidr(v->vpidr);
  Guest_regs::write_ttbr0(v->ttbr0);
  Guest_regs::write_ttbr1(v->ttbr1);
  Guest_regs::write_ttbcr(v->ttbcr);
}

void load_plain()
{
  Sysreg::write_hstr(Plain_hstr);
  Sysreg::write_sctlr((Cpu::user_sctlr & ~Mword(Sctlr_m | Sctlr_c | Sctlr_i)) | Sctlr_c | Sctlr_i);
  Fpu_regs::write_cpacr(Fpu_regs::Cpacr_cp10_cp11_full);
  Guest_regs::write_fcseidr(0);
  vgic->disable();
}

}

void Context::switch_ext_vcpu_regs(Context *from, Context *to)
{
  if (from->state() & Thread_ext_vcpu_enabled)
    {
      save_block(from->_vcpu_state);
      if (from->state() & Thread_vcpu_user)
        vgic->save(from->_vcpu_state->vgic_state());
    }
  if (!(to->state() & Thread_ext_vcpu_enabled))
    {
      load_plain();
      return;
    }
  load_block(to->_vcpu_state, to->_hyp_regs.hcr);
  bool const guest = to->state() & Thread_vcpu_user;
  vgic->load(to->_vcpu_state->vgic_state(), guest);
  if (guest)
    to->vtimer_sync_mask();
}
