#include "kern/arm/user_insn.h"

#include "kern/mem_space.h"
#include "kern/arm/boot_layout.h"
#include "kern/arm/stage2_pte.h"

namespace {

enum : Mword
{
  Thumb_wide_first = 0xe800,   // a first halfword from here on begins a 32-bit instruction
  Halfword = 2,
  Load_skipped = ~Mword(0),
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

// The halfword at virt, through the one-to-one map.
User_insn read_halfword(Mem_space const *space, Unsigned8 *probe, Address virt, Mword *half)
{
  Phys_addr phys;
  Page_order order;
  Mword attr;
  if (!space->v_lookup(virt >> Config::PAGE_SHIFT, &phys, &order, &attr))
    return User_insn::Unmapped;
  if (((attr & Mem_space::Attr_type_mask) >> Mem_space::Attr_type_shift) == Stage2_pte::Type_device)
    return User_insn::Unreadable;
  Unsigned64 const at = phys + (virt & ((Unsigned64(1) << order) - 1));
  if (at + Halfword > KERNEL_RANGE_START)
    return User_insn::Unreadable;
  *half = probed_load_halfword(probe, Address(at));
  return *half == Load_skipped ? User_insn::Unreadable : User_insn::Read;
}

}

User_insn read_user_insn(Mem_space const *space, Unsigned8 *probe, Address pc, bool thumb,
                         Mword *insn)
{
  Mword first, second;
  User_insn r = read_halfword(space, probe, pc, &first);
  if (r != User_insn::Read)
    return r;
  if (thumb && first < Thumb_wide_first)
    {
      *insn = first << 16;
      return r;
    }
  // Both halves of a word at a word-aligned pc lie in one page, but the
  // second half of a Thumb instruction may begin the next.
  r = read_halfword(space, probe, pc + Halfword, &second);
  if (r != User_insn::Read)
    return r;
  *insn = thumb ? (first << 16) | second : (second << 16) | first;
  return r;
}
