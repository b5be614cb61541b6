#pragma once
// The kernel's view of a vCPU state page (the layout user level sees in
// q7/vcpu.h): the interrupted state as a trap frame and the guest's saved
// virtual GIC interface as the kernel's record of it.

#include "kern/arm/trap_state.h"
#include "kern/arm/vgic.h"
#include "q7/vcpu.h"

struct Vcpu_state final : q7_vcpu_state
{
  Trap_state *saved_regs() { return reinterpret_cast<Trap_state *>(&saved); }
  Trap_state const *saved_regs() const { return reinterpret_cast<Trap_state const *>(&saved); }
  Vgic_state *vgic_state() { return reinterpret_cast<Vgic_state *>(&vgic); }

  enum : Mword
  {
    Host_hcr_forced = 0x0038003f,  // VM SWIO PTW FMO IMO AMO TSC TIDCP TACR: always on
    Kernel_side_flags = Q7_VCPU_F_IRQ | Q7_VCPU_F_PAGE_FAULTS | Q7_VCPU_F_EXCEPTIONS
                        | Q7_VCPU_F_USER_MODE,   // cleared at every upcall
  };
};

static_assert(sizeof(Trap_state) == sizeof(q7_vcpu_regs));
static_assert(sizeof(Vgic_state) == sizeof(q7_vcpu_vgic));
static_assert(__builtin_offsetof(q7_vcpu_state, saved) == 0x20);
static_assert(__builtin_offsetof(q7_vcpu_state, msg) == 0x78);
static_assert(__builtin_offsetof(q7_vcpu_state, state) == 0xac);
static_assert(__builtin_offsetof(q7_vcpu_state, user_task) == 0xb4);
static_assert(__builtin_offsetof(q7_vcpu_state, host_tpidruro) == 0xc4);
static_assert(__builtin_offsetof(q7_vcpu_state, host_hcr) == 0x180);
static_assert(__builtin_offsetof(q7_vcpu_state, guest_sctlr) == 0x1a4);
static_assert(__builtin_offsetof(q7_vcpu_state, guest_cntvoff) == 0x1b8);
static_assert(__builtin_offsetof(q7_vcpu_state, vtimer) == 0x1c8);
static_assert(__builtin_offsetof(q7_vcpu_state, vgic) == 0x1d0);
static_assert(__builtin_offsetof(q7_vcpu_state, csselr) == 0x230);
static_assert(__builtin_offsetof(q7_vcpu_state, cpacr) == 0x23c);
static_assert(__builtin_offsetof(q7_vcpu_state, prrr) == 0x258);
static_assert(__builtin_offsetof(q7_vcpu_state, ttbr0) == 0x278);
static_assert(__builtin_offsetof(q7_vcpu_state, dacr) == 0x28c);
static_assert(sizeof(q7_vcpu_state) <= Q7_VCPU_EXT_STATE_SIZE);
