// A small guest kernel of its own for the vCPU tests: it runs at PL1 in a
// task its monitor gives it as physical memory, turns on its own
// translation, touches a page its monitor has not mapped yet, takes the
// virtual timer's interrupt and one its monitor raises through the virtual
// GIC, and keeps its system registers across other threads' turns. Every
// result goes to the monitor by hypercall.

#include "hypercall.h"

typedef unsigned long Mword;
typedef unsigned long long U64;

extern "C" {
Mword hypercall(Mword call, Mword a1 = 0, Mword a2 = 0, Mword a3 = 0);
Mword instructions_since_mark();
void guest_main(Mword role, Mword entry_psr);
void guest_irq();
extern char guest_vectors[];
}

namespace {

enum : Mword
{
  Mode_mask = 0x1f,
  Sctlr_m = 1u << 0,
  Sctlr_c = 1u << 2,
  Sctlr_i = 1u << 12,
  Ttbcr_long = 0x80003500,      // long descriptors, T0SZ 0, walks cached, inner shareable
  Mair0 = 0x000004ff,           // attr 0 normal write-back, attr 1 device
  Block_normal = 0x701,         // 1-GiB block: attr 0, inner shareable, accessed
  Gicv_ctlr = 0x000,
  Gicv_pmr = 0x004,
  Gicv_iar = 0x00c,
  Gicv_eoir = 0x010,
  Iar_id_mask = 0x3ff,
  Timer_enable = 1,
  Patterned_regs = 12,
};

// Level 1 of the guest's own translation: 4 GiB in four 1-GiB blocks.
alignas(32) U64 level1[4];

Mword volatile marker = 0x600d600d;
Mword volatile timer_irqs, other_irqs, last_other;

#define CP15_RW(name, op1, crn, crm, op2)                                         \
  inline Mword read_##name()                                                    \
  {                                                                             \
    Mword v;                                                                    \
    asm volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(v)); \
    return v;                                                                   \
  }                                                                             \
  inline void write_##name(Mword v)                                             \
  {                                                                             \
    asm volatile("mcr p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 ::"r"(v));  \
    asm volatile("isb");                                                        \
  }

CP15_RW(sctlr, 0, c1, c0, 0)
CP15_RW(ttbcr, 0, c2, c0, 2)
CP15_RW(dacr, 0, c3, c0, 0)
CP15_RW(dfsr, 0, c5, c0, 0)
CP15_RW(ifsr, 0, c5, c0, 1)
CP15_RW(dfar, 0, c6, c0, 0)
CP15_RW(ifar, 0, c6, c0, 2)
CP15_RW(mair0, 0, c10, c2, 0)
CP15_RW(mair1, 0, c10, c2, 1)
CP15_RW(vbar, 0, c12, c0, 0)
CP15_RW(contextidr, 0, c13, c0, 1)
CP15_RW(tpidrprw, 0, c13, c0, 4)
CP15_RW(tpidruro, 0, c13, c0, 3)
CP15_RW(cntv_ctl, 0, c14, c3, 1)
CP15_RW(cntfrq, 0, c14, c0, 0)

void write_ttbr0(U64 v) { asm volatile("mcrr p15, 0, %Q0, %R0, c2; isb" ::"r"(v)); }
U64 read_cntvct()
{
  U64 v;
  asm volatile("isb; mrrc p15, 1, %Q0, %R0, c14" : "=r"(v));
  return v;
}
void write_cntv_cval(U64 v) { asm volatile("mcrr p15, 3, %Q0, %R0, c14; isb" ::"r"(v)); }

Mword volatile &gicv(Mword reg) { return *reinterpret_cast<Mword volatile *>(Gicv_ipa + reg); }

void print(char const *s) { hypercall(Hc_print, reinterpret_cast<Mword>(s)); }
void report(Report what, Mword a, Mword b = 0) { hypercall(Hc_report, what, a, b); }

void mmu_on()
{
  // VA 0 aliases the guest's RAM, and its own addresses map one to one.
  level1[0] = Mword(Guest_base) | Block_normal;
  level1[1] = Mword(Guest_base) | Block_normal;
  write_mair0(Mair0);
  write_ttbcr(Ttbcr_long);
  write_ttbr0(reinterpret_cast<Mword>(level1));
  asm volatile("mcr p15, 0, %0, c8, c7, 0; dsb; isb" ::"r"(0));  // TLBIALL
  write_sctlr(read_sctlr() | Sctlr_m | Sctlr_c | Sctlr_i);
  Mword const alias = reinterpret_cast<Mword>(&marker) - Alias_offset;
  report(Rp_mmu, *reinterpret_cast<Mword volatile *>(alias), read_sctlr());
}

void take_timer()
{
  write_vbar(reinterpret_cast<Mword>(guest_vectors));
  gicv(Gicv_pmr) = 0xf0;
  gicv(Gicv_ctlr) = 1;
  asm volatile("cpsie i");
  write_cntv_cval(read_cntvct() + read_cntfrq() / 1000);
  write_cntv_ctl(Timer_enable);
  while (!timer_irqs)
    asm volatile("wfi");
  report(Rp_timer, Vtimer_id, timer_irqs);
}

void take_monitor_virq()
{
  hypercall(Hc_raise_virq, Monitor_virq);
  while (!other_irqs)
    asm volatile("wfi");
  report(Rp_virq, last_other);
}

// A vector base that still lies on the guest's table, shifted by seed.
Mword vbar_of(Mword seed) { return reinterpret_cast<Mword>(guest_vectors) + (((seed >> 2) & 3) << 5); }

// The registers of the pattern test, each with its own value of seed.
struct Pattern
{
  void write(Mword seed)
  {
    write_dacr(seed ^ 0x55555555);
    write_dfsr(seed & 0x1fff);
    write_ifsr(seed & 0x100f);
    write_dfar(seed + 1);
    write_ifar(seed + 2);
    write_mair1(seed + 3);  // attributes 4 to 7, which no entry uses
    write_contextidr(seed & 0xff);
    write_tpidrprw(seed + 5);
    write_tpidruro(seed + 6);
    write_vbar(vbar_of(seed));
    Mword irq_sp = seed + 8, svc_lr_probe = seed + 9;
    asm volatile("msr sp_irq, %0" ::"r"(irq_sp));
    asm volatile("msr lr_abt, %0" ::"r"(svc_lr_probe));
  }

  // The registers that do not hold their value of seed, bit i for register i.
  Mword changed(Mword seed)
  {
    Mword irq_sp, abt_lr;
    asm volatile("mrs %0, sp_irq" : "=r"(irq_sp));
    asm volatile("mrs %0, lr_abt" : "=r"(abt_lr));
    Mword const expected[Patterned_regs] = {
      seed ^ 0x55555555, seed & 0x1fff, seed & 0x100f, seed + 1, seed + 2, seed + 3, seed & 0xff,
      seed + 5, seed + 6, vbar_of(seed),
      seed + 8, seed + 9,
    };
    Mword const found[Patterned_regs] = {
      read_dacr(), read_dfsr(), read_ifsr(), read_dfar(), read_ifar(), read_mair1(), read_contextidr(),
      read_tpidrprw(), read_tpidruro(), read_vbar(), irq_sp, abt_lr,
    };
    Mword mask = 0;
    for (unsigned i = 0; i < Patterned_regs; ++i)
      if (found[i] != expected[i])
        mask |= 1u << i;
    return mask;
  }
};

// Writes the pattern and spins until it has seen the word in its RAM that
// the monitor counts other turns in change twice: the other guest's turns,
// or the monitor's own for messages that interrupt this guest.
// An IRQ object the monitor binds to this guest's vCPU and triggers twice:
// each interrupt arrives through a list register, the second after the
// guest ended the first.
void take_device_irqs()
{
  enum : Mword { Triggers = 2 };
  Mword const before = other_irqs;
  for (Mword i = 0; i < Triggers; ++i)
    {
      hypercall(Hc_device_irq);
      while (other_irqs == before + i)
        asm volatile("wfi");
    }
  report(Rp_device_irq, last_other, other_irqs - before);

  // One more, pending in a list register while the guest masks interrupts:
  // the detach takes it back, and it never arrives.
  enum : Mword { Wait = 100000 };
  asm volatile("cpsid i");
  hypercall(Hc_device_irq);
  hypercall(Hc_device_detach);
  Mword const at_detach = other_irqs;
  asm volatile("cpsie i");
  for (Mword volatile i = 0; i < Wait; ++i)
    ;
  report(Rp_after_detach, other_irqs - at_detach);
}

void bench()
{
  enum : Mword { Calls = 15 };
  write_vbar(reinterpret_cast<Mword>(guest_vectors));
  gicv(Gicv_pmr) = 0xf0;
  gicv(Gicv_ctlr) = 1;
  asm volatile("cpsie i");
  hypercall(Hc_bench_mark);
  for (Mword i = 0; i < Calls; ++i)
    hypercall(Hc_null);
  hypercall(Hc_bench_calls, Calls + 1);
  hypercall(Hc_bench_virq, Bench_virq);
  while (!other_irqs)
    asm volatile("wfi");
}

void keep_registers()
{
  enum : Mword { Seed = 0x3c5a0000, Turns = 2 };
  Mword volatile &turns = *reinterpret_cast<Mword volatile *>(Shared_turns);
  asm volatile("cpsid i");
  Pattern p;
  p.write(Seed);
  Mword seen = 0, last = turns;
  while (seen < Turns)
    if (turns != last)
      {
        last = turns;
        ++seen;
      }
  report(Rp_regs, p.changed(Seed), seen);
}

// The other guest: its own values in the same registers, checked and
// reported again and again while the first one waits.
void clobber()
{
  enum : Mword { Seed = 0x0f0f1230, Settle = 1000 };
  for (Mword k = 0;; ++k)
    {
      Pattern p;
      p.write(Seed + 4 * k);
      for (Mword volatile i = 0; i < Settle; ++i)
        ;
      report(Rp_regs, p.changed(Seed + 4 * k), k);
    }
}
}

void guest_main(Mword role, Mword entry_psr)
{
  if (role == Role_idle)
    {
      print("idle");
      for (;;)
        asm volatile("wfi");
    }
  if (role == Role_entry_state)
    {
      report(Rp_entry_psr, entry_psr);
      hypercall(Hc_done);
    }
  mmu_on();
  if (role == Role_timer_upcall)
    {
      take_timer();
      hypercall(Hc_done);
    }
  if (role == Role_spin)
    {
      keep_registers();
      hypercall(Hc_done);
    }
  if (role == Role_bench)
    {
      bench();
      hypercall(Hc_done);
    }
  if (role == Role_clobber)
    clobber();
  Mword cpsr;
  asm volatile("mrs %0, cpsr" : "=r"(cpsr));
  print("hello from the guest kernel");
  report(Rp_mode, cpsr & Mode_mask);
  report(Rp_stage2, *reinterpret_cast<Mword volatile *>(Fault_ipa));
  take_timer();
  take_monitor_virq();
  take_device_irqs();
  keep_registers();
  hypercall(Hc_done);
}

void guest_irq()
{
  // First of all: the figure ends where the handler starts.
  Mword const since_mark = instructions_since_mark();
  Mword const iar = gicv(Gicv_iar);
  Mword const id = iar & Iar_id_mask;
  if (id == Vtimer_id)
    {
      write_cntv_ctl(0);
      timer_irqs = timer_irqs + 1;
    }
  else
    {
      if (id == Bench_virq)
        hypercall(Hc_irq_entered, since_mark);
      last_other = id;
      other_irqs = other_irqs + 1;
    }
  gicv(Gicv_eoir) = iar;
}
