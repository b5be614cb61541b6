#include "kern/arm/user_insn.h"

#include "kern/cpu_lock.h"
#include "kern/mem_space.h"
#include "kern/arm/boot_layout.h"
#include "kern/arm/hyp_regs.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/sysreg.h"

namespace {

enum : Mword
{
  Thumb_wide_first = 0xe800,   // a first halfword from here on begins a 32-bit instruction
  Halfword = 2,
  Load_skipped = ~Mword(0),
  Page_offset_mask = (Mword(1) << Config::PAGE_SHIFT) - 1,
};

// The halfword at the one-to-one address at, or Load_skipped when the load
// faulted (a hole in RAM the space maps): with the probe set the kernel
// skips a faulting load, and the register keeps what it held.
Mword probed_load_halfword(Unsigned8 *probe, Address at)
{
  Mword v;
  *probe = 1;
  asm volatile("mvn %0, #0\n\tldrh %0, [%1]" : "=&r"(v) : "r"(at) : "memory");
  *probe = 0;
  return v;
}

enum : Unsigned64
{
  Par_fault = 1,
  Par_long_form = 1u << 11,            // address bits 39..12, attributes in the top byte
  Par_address_mask = 0xfffffff000ull,
  Par_attr_shift = 56,
  Par_attr_outer_shift = 4,            // outer attributes 0: device memory
};

// The user read translation of virt through both stages in the space this
// CPU runs. PAR is also a guest's register, so it keeps what it held; with
// interrupts off no switch comes between the translation and its result.
Unsigned64 translate_in_hardware(Address virt)
{
  Cpu_lock_guard irqs;
  Unsigned64 const old = Sysreg::read_par();
  asm volatile("mcr p15, 0, %0, c7, c8, 6" ::"r"(virt) : "memory");   // ATS12NSOUR
  Sysreg::isb();
  Unsigned64 const par = Sysreg::read_par();
  Sysreg::write_par(old);
  return par;
}

// The one-to-one address of virt in space, from the space's table.
User_insn walk(Mem_space const *space, Address virt, Unsigned64 *at)
{
  Phys_addr phys;
  Page_order order;
  Mword attr;
  if (!space->v_lookup(virt >> Config::PAGE_SHIFT, &phys, &order, &attr))
    return User_insn::Unmapped;
  if (((attr & Mem_space::Attr_type_mask) >> Mem_space::Attr_type_shift) == Stage2_pte::Type_device)
    return User_insn::Unreadable;
  *at = phys + (virt & ((Unsigned64(1) << order) - 1));
  return User_insn::Read;
}

// The one-to-one address of virt in space, the space of the thread that
// trapped and runs: the hardware translates it where it can, without a walk
// of the table. A translation it refuses, one in the short form or one for
// a guest, whose own stage 1 would come in, is the table's to answer.
User_insn translate(Mem_space const *space, Address virt, Unsigned64 *at)
{
  if (!(Sysreg::read_hcr() & Hyp_regs::Hcr_tge))
    return walk(space, virt, at);
  Unsigned64 const par = translate_in_hardware(virt);
  if ((par & (Par_fault | Par_long_form)) != Par_long_form)
    return walk(space, virt, at);
  if (!(par >> (Par_attr_shift + Par_attr_outer_shift)))
    return User_insn::Unreadable;
  *at = (par & Par_address_mask) | (virt & Page_offset_mask);
  return User_insn::Read;
}

// The halfword at the one-to-one address at.
User_insn load_halfword(Unsigned8 *probe, Unsigned64 at, Mword *half)
{
  if (at + Halfword > KERNEL_RANGE_START)
    return User_insn::Unreadable;
  *half = probed_load_halfword(probe, Address(at));
  return *half == Load_skipped ? User_insn::Unreadable : User_insn::Read;
}

}

User_insn read_user_insn(Mem_space const *space, Unsigned8 *probe, Address pc, bool thumb,
                         Mword *insn)
{
  Unsigned64 at;
  Mword first, second;
  User_insn r = translate(space, pc, &at);
  if (r != User_insn::Read || (r = load_halfword(probe, at, &first)) != User_insn::Read)
    return r;
  if (thumb && first < Thumb_wide_first)
    {
      *insn = first << 16;
      return r;
    }
  // Both halves of a word at a word-aligned pc lie in one page, where the
  // first half's translation serves the second, but the second half of a
  // Thumb instruction may begin the next page.
  Address const next = pc + Halfword;
  if (next & Page_offset_mask)
    at += Halfword;
  else
    r = translate(space, next, &at);
  if (r != User_insn::Read || (r = load_halfword(probe, at, &second)) != User_insn::Read)
    return r;
  *insn = thumb ? (first << 16) | second : (second << 16) | first;
  return r;
}
