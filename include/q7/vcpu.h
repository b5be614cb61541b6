#pragma once
/* The vCPU state page as the kernel and a vCPU's monitor share it: the
 * interrupted state at an upcall, the entry of the upcall handler, and for
 * an extended vCPU the guest's system registers and its virtual GIC. */

#include "q7/types.h"

enum
{
  Q7_VCPU_STATE_VERSION = 0x38,
  Q7_VCPU_STATE_SIZE = 200,        /* the least a plain vCPU's area covers */
  Q7_VCPU_EXT_STATE_SIZE = 1024,   /* the least for an extended vCPU */

  /* Thread protocol opcodes and flags. */
  Q7_THREAD_OP_VCPU_RESUME = 4,
  Q7_THREAD_OP_VCPU_CONTROL = 7,
  Q7_THREAD_OP_VCPU_DOORBELL = 8,  /* one item: the IRQ object to raise */
  Q7_THREAD_VCPU_CONTROL_EXT = 0x10000,

  /* state flags (q7_vcpu_state.state and .saved_state) */
  Q7_VCPU_F_IRQ = 0x01,            /* message and interrupt upcalls */
  Q7_VCPU_F_PAGE_FAULTS = 0x02,    /* page faults as upcalls */
  Q7_VCPU_F_EXCEPTIONS = 0x04,     /* exceptions and interrupts as upcalls */
  Q7_VCPU_F_USER_MODE = 0x20,      /* the vCPU runs its user mode */
  Q7_VCPU_F_FPU_ENABLED = 0x80,    /* its user mode may use the FPU */

  Q7_VCPU_PENDING_SENDER = 0x01,   /* pending flags: a sender waits */
  Q7_VCPU_USER_TASK_DETACH = 8,    /* user-task word: drop the vCPU user task */

  /* err word of an interrupt upcall: this class with the label below */
  Q7_VCPU_ERR_IRQ = 0xf4000000,
  Q7_VCPU_ERR_MSG_CLASS = 0x3f,    /* class (err >> 26) of a message upcall */

  /* virtual-timer word */
  Q7_VTIMER_VIA_VGIC = 1 << 16,
  Q7_VTIMER_GUEST_ENABLED = 1 << 17,
  Q7_VTIMER_PENDING = 1 << 18,
  Q7_VTIMER_ACTIVE = 1 << 19,
  Q7_VTIMER_GROUP1 = 1 << 23,
  Q7_VTIMER_PRIO_SHIFT = 24,
};

/* The interrupted state, in the layout of the kernel's trap frame. */
struct q7_vcpu_regs
{
  q7_umword_t pfa, err;
  q7_umword_t r[13];
  q7_umword_t sp, lr, spare, ip, psr;
};

/* A guest's saved GICv2 virtual interface. */
struct q7_vcpu_vgic
{
  uint32_t hcr, vtr, vmcr, misr, eisr, elsr;
  uint32_t lr[8];        /* list registers 0 to 3 in the first four */
  uint32_t apr[8];
  uint32_t kernel_mask;  /* list registers the kernel holds for itself */
};

struct q7_vcpu_state
{
  uint32_t version;                 /* 0x000 */
  uint32_t _res0[7];
  struct q7_vcpu_regs saved;        /* 0x020 */
  uint32_t user_tpidruro;           /* 0x070 */
  uint32_t _res1;
  q7_umword_t msg[5];               /* 0x078: tag first, label last */
  uint32_t _res2[8];
  uint16_t state;                   /* 0x0ac */
  uint16_t saved_state;             /* 0x0ae */
  uint16_t pending;                 /* 0x0b0 */
  uint16_t _res3;
  q7_umword_t user_task;            /* 0x0b4 */
  q7_umword_t user_sp;              /* 0x0b8 */
  q7_umword_t entry_ip;             /* 0x0bc */
  q7_umword_t entry_sp;             /* 0x0c0 */
  q7_umword_t host_tpidruro;        /* 0x0c4 */
  uint32_t _res4[14];
  uint8_t ext_res0;                 /* 0x100 */
  uint8_t vgic_version;             /* 0x101 */
  uint16_t _res5;
  uint32_t ext_res1;                /* 0x104 */
  uint32_t _res6[30];
  uint32_t host_hcr[2];             /* 0x180 */
  uint32_t guest_hcr[2];            /* 0x188 */
  uint32_t _res7[5];
  uint32_t guest_sctlr;             /* 0x1a4 */
  uint32_t _res8;
  uint32_t guest_fcseidr;           /* 0x1ac */
  uint32_t guest_cntv_ctl;          /* 0x1b0 */
  uint32_t _res9;
  uint64_t guest_cntvoff;           /* 0x1b8 */
  uint32_t vmpidr, vpidr;           /* 0x1c0 */
  uint32_t vtimer;                  /* 0x1c8 */
  uint32_t _res10;
  struct q7_vcpu_vgic vgic;         /* 0x1d0 */
  uint32_t _res11;
  /* The guest's registers the context switch keeps. */
  uint32_t csselr, sctlr, _res12;   /* 0x230 */
  uint32_t cpacr, dfsr, ifsr, adfsr, aifsr, dfar, ifar;  /* 0x23c */
  uint32_t prrr, nmrr, amair0, amair1, vbar, fcseidr;    /* 0x258 */
  uint32_t _res13[2];
  uint64_t ttbr0, ttbr1;            /* 0x278 */
  uint32_t ttbcr, dacr;             /* 0x288 */
};
