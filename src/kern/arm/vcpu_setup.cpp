// Turning a thread into a vCPU (the thread protocol's Vcpu_control) and an
// extended vCPU back into a plain thread when it ends.

#include "kern/thread.h"

#include "kern/cpu_lock.h"
#include "kern/arm/cpu.h"
#include "kern/arm/fpu_regs.h"
#include "kern/arm/guest_regs.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_regs.h"
#include "kern/arm/vcpu_state.h"

namespace {

enum : Mword
{
  Host_hcr_base = 0x0038103f,   // the host side's HCR without TGE
  Guest_hcr_default = 0x0838103f,
  Guest_cpacr = 0x05f55555,     // every coprocessor, the FPU included, at PL0 and PL1
  Plain_cpacr = Fpu_regs::Cpacr_cp10_cp11_full,
  Plain_hstr = 0x39f6f,         // a plain thread's lower modes reach no system register
  Plain_cntkctl = 3,            // user access to both counters
  Sctlr_m = 1u << 0,
  Sctlr_c = 1u << 2,
  Sctlr_i = 1u << 12,
  Sctlr_te = 1u << 28,
  Psr_usr = 0x10,
};

Mword guest_default_sctlr() { return (Cpu::user_sctlr & ~Mword(Sctlr_m | Sctlr_te)) | Sctlr_c | Sctlr_i; }

// The guest register defaults of a new extended vCPU.
void init_ext_state(Vcpu_state *v, Unsigned64 hcr)
{
  v->ext_res0 = 0;
  v->vgic_version = Unsigned8(vgic->version());
  v->ext_res1 = 0;
  v->host_hcr[0] = Host_hcr_base | Unsigned32(hcr & Hyp_regs::Hcr_tge);
  v->host_hcr[1] = 0;
  v->guest_hcr[0] = Guest_hcr_default;
  v->guest_hcr[1] = 0;
  v->csselr = 0;
  v->_res12 = 0;
  v->sctlr = guest_default_sctlr();
  v->cpacr = Guest_cpacr;
  v->amair0 = v->amair1 = v->vbar = v->fcseidr = 0;
  v->guest_sctlr = 0;
  v->guest_cntvoff = 0;
  vgic->init_state(v->vgic_state());
}

}

void Thread::vcpu_control(Vcpu_state *v, Address addr, bool ext)
{
  Cpu_lock_guard irqs;
  _vcpu_state_user = addr;
  _vcpu_state = v;
  v->version = Q7_VCPU_STATE_VERSION;
  if (ext && !(state() & Thread_ext_vcpu_enabled))
    {
      init_ext_state(v, hyp_regs().hcr);
      if (this == current())
        {
          Sysreg::write_sctlr(v->sctlr);
          Fpu_regs::write_cpacr(Guest_cpacr);
          Sysreg::write_hstr(0);
          if (hyp_regs().hcr & Hyp_regs::Hcr_tge)
            {
              Sysreg::write_hcr(Mword(hyp_regs().hcr));
              load_guest_regs();
            }
        }
      v->vmpidr = Sysreg::read_mpidr();
      v->vpidr = Sysreg::read_midr();
    }
  v->host_tpidruro = _tls_ro;
  _sender_list.mirror_into(&v->pending);
  state_add(Mword(Thread_vcpu_enabled) | (ext ? Mword(Thread_ext_vcpu_enabled) : 0));
}

void Context::vcpu_ext_leave()
{
  if (!(state() & Thread_ext_vcpu_enabled))
    return;
  assert_text(on_home_or_offline(), "!check || check_for_current_cpu()");
  state_del(Thread_ext_vcpu_enabled);
  Trap_state *const ts = reinterpret_cast<Trap_state *>(reinterpret_cast<char *>(this) + Size
                                                        - sizeof(Trap_state));
  ts->psr = Psr_usr;
  _hyp_regs.hcr = Hyp_regs::Hcr_default;
  Sysreg::write_hcr(Mword(Hyp_regs::Hcr_default));
  Timer_regs::write_cntvoff(0);
  Timer_regs::write_cntkctl(Plain_cntkctl);
  Timer_regs::write_cntv_ctl(0);
  Sysreg::write_hstr(Plain_hstr);
  Sysreg::write_sctlr((Cpu::user_sctlr & ~Mword(Sctlr_m)) | Sctlr_c | Sctlr_i);
  Fpu_regs::write_cpacr(Plain_cpacr);
  Guest_regs::write_fcseidr(0);
  vgic->disable();
}
