#pragma once
// Accessors of the ARMv7 system registers the kernel uses, one line each.
// Names follow the architecture; every register is reached through CP15.

#include "types/types.h"

// The host checks build the kernel's logic for x86, where no ARM instruction
// exists: there a barrier is the compiler's full fence, a hint nothing, and
// any other instruction a test reaches stops the test.
#ifdef __arm__
#define Q7_ARM_INSN(...) asm volatile(__VA_ARGS__)
#define Q7_ARM_BARRIER(insn) asm volatile(insn ::: "memory")
#define Q7_ARM_HINT(insn) asm volatile(insn ::: "memory")
#else
#define Q7_ARM_INSN(...) __builtin_trap()
#define Q7_ARM_BARRIER(insn) __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define Q7_ARM_HINT(insn) asm volatile("" ::: "memory")
#endif

#define Q7_CP15_RW32(name, opc1, crn, crm, opc2)                                 \
  inline Mword read_##name()                                                    \
  {                                                                             \
    Mword v;                                                                    \
    Q7_ARM_INSN("mrc p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2 : "=r"(v)); \
    return v;                                                                   \
  }                                                                             \
  inline void write_##name(Mword v)                                             \
  {                                                                             \
    Q7_ARM_INSN("mcr p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2 ::"r"(v)    \
                 : "memory");                                                   \
  }

#define Q7_CP15_RW64(name, opc1, crm)                                           \
  inline Unsigned64 read_##name()                                               \
  {                                                                             \
    Mword lo, hi;                                                               \
    Q7_ARM_INSN("mrrc p15, " #opc1 ", %0, %1, " #crm : "=r"(lo), "=r"(hi));     \
    return (Unsigned64(hi) << 32) | lo;                                         \
  }                                                                             \
  inline void write_##name(Unsigned64 v)                                        \
  {                                                                             \
    Q7_ARM_INSN("mcrr p15, " #opc1 ", %0, %1, " #crm ::"r"(Mword(v)),           \
                 "r"(Mword(v >> 32))                                            \
                 : "memory");                                                   \
  }

namespace Sysreg {

Q7_CP15_RW32(midr, 0, c0, c0, 0)      // main ID
Q7_CP15_RW32(ctr, 0, c0, c0, 1)       // cache type
Q7_CP15_RW32(mpidr, 0, c0, c0, 5)     // multiprocessor affinity
Q7_CP15_RW32(id_pfr0, 0, c0, c1, 0)
Q7_CP15_RW32(id_pfr1, 0, c0, c1, 1)
Q7_CP15_RW32(id_dfr0, 0, c0, c1, 2)
Q7_CP15_RW32(id_afr0, 0, c0, c1, 3)
Q7_CP15_RW32(id_mmfr0, 0, c0, c1, 4)
Q7_CP15_RW32(id_mmfr1, 0, c0, c1, 5)
Q7_CP15_RW32(id_mmfr2, 0, c0, c1, 6)
Q7_CP15_RW32(id_mmfr3, 0, c0, c1, 7)
Q7_CP15_RW32(ccsidr, 1, c0, c0, 0)    // cache size of the level CSSELR selects
Q7_CP15_RW32(clidr, 1, c0, c0, 1)     // cache level ID
Q7_CP15_RW32(csselr, 2, c0, c0, 0)    // cache size selection
Q7_CP15_RW32(sctlr, 0, c1, c0, 0)     // lower-mode system control
Q7_CP15_RW32(actlr, 0, c1, c0, 1)     // auxiliary control
Q7_CP15_RW32(dacr, 0, c3, c0, 0)      // lower-mode domain access control
Q7_CP15_RW32(hcr, 4, c1, c1, 0)       // HYP configuration
Q7_CP15_RW32(hdcr, 4, c1, c1, 1)      // HYP debug configuration
Q7_CP15_RW32(hcptr, 4, c1, c1, 2)     // HYP coprocessor trap
Q7_CP15_RW32(hstr, 4, c1, c1, 3)      // HYP system trap
Q7_CP15_RW32(vtcr, 4, c2, c1, 2)      // stage-2 translation control
Q7_CP15_RW32(hsr, 4, c5, c2, 0)       // HYP syndrome
Q7_CP15_RW32(hdfar, 4, c6, c0, 0)     // HYP data fault address
Q7_CP15_RW32(hifar, 4, c6, c0, 2)     // HYP instruction fault address
// Debug status and control as the debugger's internal view shows it: the
// method of the last debug entry.
inline Mword read_dbgdscr() { Mword v; Q7_ARM_INSN("mrc p14, 0, %0, c0, c1, 0" : "=r"(v)); return v; }
Q7_CP15_RW32(hvbar, 4, c12, c0, 0)    // HYP vector base
Q7_CP15_RW32(pmcr, 0, c9, c12, 0)     // performance monitor control
Q7_CP15_RW32(pmcntenset, 0, c9, c12, 1)
Q7_CP15_RW32(pmselr, 0, c9, c12, 5)
Q7_CP15_RW32(pmccntr, 0, c9, c13, 0)  // cycle counter
Q7_CP15_RW32(pmxevtyper, 0, c9, c13, 1)
Q7_CP15_RW32(pmxevcntr, 0, c9, c13, 2)
Q7_CP15_RW32(contextidr, 0, c13, c0, 1) // lower-mode context ID
Q7_CP15_RW32(tpidrurw, 0, c13, c0, 2) // user read-write thread ID
Q7_CP15_RW32(tpidruro, 0, c13, c0, 3) // user read-only thread ID
Q7_CP15_RW32(tpidrprw, 0, c13, c0, 4) // PL1 thread ID
Q7_CP15_RW32(htpidr, 4, c13, c0, 2)   // HYP thread ID: the CPU's per-CPU data offset
Q7_CP15_RW64(par, 0, c7)              // lower-mode address translation result
Q7_CP15_RW64(vttbr, 6, c2)            // stage-2 translation table base

inline void isb() { Q7_ARM_BARRIER("isb"); }
inline void clrex() { Q7_ARM_BARRIER("clrex"); }   // the local exclusive monitor open no more
inline void dsb() { Q7_ARM_BARRIER("dsb"); }
inline void dsb_ish() { Q7_ARM_BARRIER("dsb ish"); }
inline void dsb_ishst() { Q7_ARM_BARRIER("dsb ishst"); }
inline void dmb() { Q7_ARM_BARRIER("dmb"); }
inline void dmb_ish() { Q7_ARM_BARRIER("dmb ish"); }
inline void yield() { Q7_ARM_HINT("yield"); }
inline void wfi() { Q7_ARM_INSN("wfi" ::: "memory"); }
inline void wfe() { Q7_ARM_HINT("wfe"); }
inline void sev() { Q7_ARM_HINT("sev"); }

inline void icache_inv_all() { Q7_ARM_INSN("mcr p15, 0, %0, c7, c5, 0" ::"r"(0) : "memory"); }  // ICIALLU
inline void bp_inv_all() { Q7_ARM_INSN("mcr p15, 0, %0, c7, c5, 6" ::"r"(0) : "memory"); }      // BPIALL
inline void dc_cisw(Mword v) { Q7_ARM_INSN("mcr p15, 0, %0, c7, c14, 2" ::"r"(v) : "memory"); } // DCCISW
inline void dc_csw(Mword v) { Q7_ARM_INSN("mcr p15, 0, %0, c7, c10, 2" ::"r"(v) : "memory"); }  // DCCSW
inline void dc_cimvac(Mword va) { Q7_ARM_INSN("mcr p15, 0, %0, c7, c14, 1" ::"r"(va) : "memory"); }
inline void dc_imvac(Mword va) { Q7_ARM_INSN("mcr p15, 0, %0, c7, c6, 1" ::"r"(va) : "memory"); }
inline void dc_cmvau(Mword va) { Q7_ARM_INSN("mcr p15, 0, %0, c7, c11, 1" ::"r"(va) : "memory"); }
inline void ic_imvau(Mword va) { Q7_ARM_INSN("mcr p15, 0, %0, c7, c5, 1" ::"r"(va) : "memory"); }
inline void tlb_inv_hyp_va_is(Mword va) { Q7_ARM_INSN("mcr p15, 4, %0, c8, c3, 1" ::"r"(va) : "memory"); } // TLBIMVAHIS
inline void tlb_inv_nsnh_is() { Q7_ARM_INSN("mcr p15, 4, %0, c8, c3, 4" ::"r"(0) : "memory"); } // TLBIALLNSNHIS

// CPSR bits and the interrupt mask.
enum : Mword
{
  Psr_f = 1u << 6,
  Psr_i = 1u << 7,
};

inline Mword read_cpsr()
{
  Mword v;
  Q7_ARM_INSN("mrs %0, cpsr" : "=r"(v));
  return v;
}

inline void irq_fiq_disable() { Q7_ARM_INSN("cpsid if" ::: "memory"); }
inline void irq_fiq_enable() { Q7_ARM_INSN("cpsie if" ::: "memory"); }

}
