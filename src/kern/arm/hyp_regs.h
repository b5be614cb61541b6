#pragma once
// The HYP register bank of a context: what the context switch saves and
// loads for guests and extended vCPUs, and the HCR of every context.

#include "types/types.h"

struct Hyp_regs
{
  enum : Unsigned64
  {
    // VM SWIO PTW FMO IMO AMO DC TSC TIDCP TACR TSW TTLB TVM TGE
    Hcr_default = 0x0e78103f,
    Hcr_tge = 1u << 27,  // lower-mode exceptions go to HYP: clear for a guest
  };

  Unsigned64 par = 0;             // PAR
  Unsigned64 hcr = Hcr_default;   // HCR, high word always 0
  Unsigned64 cntvoff = 0;         // CNTVOFF
  Unsigned64 cntv_cval = 0;       // CNTV_CVAL
  Unsigned32 cntkctl = 0;         // CNTKCTL
  Unsigned32 cntv_ctl = 0;        // CNTV_CTL
  Unsigned32 tpidrprw = 0;        // TPIDRPRW
  Unsigned32 contextidr = 0;      // CONTEXTIDR
  Unsigned32 fiq_regs[8] = {};    // r8_fiq..r12_fiq, sp_fiq, lr_fiq, spsr_fiq
  Unsigned32 irq_regs[3] = {};    // sp_irq, lr_irq, spsr_irq
  Unsigned32 svc_regs[3] = {};    // sp_svc, lr_svc, spsr_svc
  Unsigned32 abt_regs[3] = {};    // sp_abt, lr_abt, spsr_abt
  Unsigned32 und_regs[3] = {};    // sp_und, lr_und, spsr_und
};
