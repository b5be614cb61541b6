#include "kmon/kmon_mem.h"

#include "kern/kernel_task.h"
#include "kern/kip.h"
#include "kern/kmon_hooks.h"
#include "kern/platform.h"
#include "kern/kmem.h"
#include "kern/task.h"
#include "kern/arm/kernel_pdir.h"
#include "kern/arm/pte.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/sysreg.h"
#include "kmon/kmon_irqs_off.h"
#include "kmon/kmon_window.h"
#include "lib/libc_k/snprintf.h"

#include <stdio.h>

namespace {

enum : Address { No_phys = ~Address(0), Page_shift = 12 };

Kmon_window window;

bool is_kernel(Task *space) { return !space || space == kernel_task(); }

// The kernel page table's leaf entry of virt: null when none maps it.
Unsigned64 const *kernel_leaf(Address virt, unsigned *level)
{
  for (unsigned l = Kernel_pdir::Level_1g; l <= Kernel_pdir::Level_4k; ++l)
    {
      Unsigned64 const *e = Kernel_pdir::kdir->entry(virt, Kernel_pdir::Level(l), false);
      if (!e || !Pte::is_valid(*e))
        return nullptr;
      if (l == Kernel_pdir::Level_4k || !(*e & Pte::Table_or_page))
        {
          *level = l;
          return e;
        }
    }
  return nullptr;
}

Address kernel_phys(Address virt)
{
  unsigned level;
  Unsigned64 const *e = kernel_leaf(virt, &level);
  if (!e)
    return No_phys;
  Mword const mask = Kernel_pdir::level_size(Kernel_pdir::Level(level)) - 1;
  return (Pte::output_address(*e) & ~mask) | (virt & mask);
}

// A task's device mappings are the task's business: the debugger reads
// no device registers through a task.
bool task_maps_device(Task *t, Address virt)
{
  Phys_addr phys;
  Page_order order;
  Mword attr;
  if (!t->v_lookup(virt >> Page_shift, &phys, &order, &attr))
    return true;
  return ((attr & Mem_space::Attr_type_mask) >> Mem_space::Attr_type_shift) == Stage2_pte::Type_device;
}

// The kernel's own mapping of phys when it is usable for this access.
void *kernel_mapping(Address phys, bool write)
{
  Address const virt = Kmem::phys_to_virt(phys);
  if (virt == Kmem::No_address)
    return nullptr;
  unsigned level;
  Unsigned64 const *e = kernel_leaf(virt, &level);
  if (!e || (write && (*e & Pte::Ap_mask) == Pte::Ap_ro))
    return nullptr;
  return reinterpret_cast<void *>(virt);
}

void *through_window(Address phys)
{
  if (!window.attached())
    return nullptr;
  Sysreg::tlb_inv_hyp_va_is(Kmon_window::Base);
  Sysreg::dsb_ish();
  bool rewritten;
  Address const a = window.place(Kip::k(), phys, &rewritten);
  if (rewritten)
    {
      Sysreg::dsb_ish();
      Sysreg::tlb_inv_hyp_va_is(Kmon_window::Base);
      Sysreg::dsb_ish();
      Sysreg::isb();
    }
  return reinterpret_cast<void *>(a);
}

void *access(Task *space, Address a, bool write, Mword)
{
  Address phys;
  if (is_kernel(space))
    phys = kernel_phys(a);
  else if (space == Kmon_physical)
    phys = platform_addr_identity32(a);
  else
    {
      phys = space->walk(a);
      if (phys == No_phys || task_maps_device(space, a) || !Kmon_window::is_normal(Kip::k(), phys))
        return nullptr;
    }
  if (phys == No_phys)
    return nullptr;
  if (void *const p = kernel_mapping(phys, write))
    return p;
  return through_window(phys);
}

extern "C" {
Mword kmon_probe_load8(Address a);
Mword kmon_probe_load32(Address a);
void kmon_probe_store8(Address a, Mword v);
void kmon_probe_store32(Address a, Mword v);
extern char kmon_probe_load8_insn[], kmon_probe_load32_insn[];
extern char kmon_probe_store8_insn[], kmon_probe_store32_insn[];
}

// One guarded access: false when the memory did not answer.
template<typename F>
bool probed(char const *insn, F access)
{
  kmon_probe_pc = reinterpret_cast<Mword>(insn);
  Sysreg::dsb();
  access();
  bool const answered = kmon_probe_pc != 0;
  kmon_probe_pc = 0;
  return answered;
}

// Word by word where both sides allow it, else byte by byte: device
// registers answer the access size they are read with.
int probed_move(Address mem, unsigned char *buf, Mword len, bool write)
{
  bool const words = !(mem & 3) && !(reinterpret_cast<Address>(buf) & 3) && !(len & 3);
  Mword const step = words ? 4 : 1;
  for (Mword i = 0; i < len; i += step)
    {
      Address const a = mem + i;
      bool ok;
      if (write && words)
        ok = probed(kmon_probe_store32_insn, [&] { kmon_probe_store32(a, *reinterpret_cast<Mword *>(buf + i)); });
      else if (write)
        ok = probed(kmon_probe_store8_insn, [&] { kmon_probe_store8(a, buf[i]); });
      else if (words)
        ok = probed(kmon_probe_load32_insn, [&] { *reinterpret_cast<Mword *>(buf + i) = kmon_probe_load32(a); });
      else
        ok = probed(kmon_probe_load8_insn, [&] { buf[i] = Unsigned8(kmon_probe_load8(a)); });
      if (!ok)
        return -1;
    }
  return 0;
}

// Cleans the written lines to the point of unification and drops them
// from the instruction cache and the branch predictor.
void make_visible(void *p, Mword len)
{
  enum : Mword { Line_field = 0xf, Dline_shift = 16 };
  Mword const ctr = Sysreg::read_ctr();
  Mword const dline = 4u << ((ctr >> Dline_shift) & Line_field);
  Mword const iline = 4u << (ctr & Line_field);
  Address const start = reinterpret_cast<Address>(p), end = start + len;
  for (Address l = start & ~(dline - 1); l < end; l += dline)
    Sysreg::dc_cmvau(l);
  Sysreg::dsb_ish();
  for (Address l = start & ~(iline - 1); l < end; l += iline)
    Sysreg::ic_imvau(l);
  Sysreg::bp_inv_all();
  Sysreg::dsb_ish();
  Sysreg::isb();
}

int move(void *mem, void *buf, Mword len, bool write)
{
  if (probed_move(reinterpret_cast<Address>(mem), static_cast<unsigned char *>(buf), len, write))
    return -1;
  if (write)
    make_visible(mem, len);
  return 0;
}

}

void *Kmon::access_ptr(Task *space, Address a, bool write, Mword len)
{
  return access(space, a, write, len);
}

int Kmon::peek_task(Task *space, Address a, void *buf, Mword len)
{
  // With interrupts off: a CPU that entered the debugger in the middle of
  // an access must not move the window under it.
  Kmon_irqs_off irqs;
  return dbg_copy_pages(space, a, buf, len, false, access, move);
}

int Kmon::poke_task(Task *space, Address a, void const *buf, Mword len)
{
  // With interrupts off: a CPU that entered the debugger in the middle of
  // an access must not move the window under it.
  Kmon_irqs_off irqs;
  return dbg_copy_pages(space, a, const_cast<void *>(buf), len, true, access, move);
}

int Kmon::peek(Address a, void *value, Mword size) { return peek_task(nullptr, a, value, size); }
int Kmon::poke(Address a, void const *value, Mword size) { return poke_task(nullptr, a, value, size); }

void Kmon::init_window()
{
  window.attach(Kernel_pdir::kdir->entry(Kmon_window::Base, Kernel_pdir::Level_2m, true));
}

int dbg_disassemble(Task *, Address) { return 0; }

void Kmon_space_name(Task *space, char *buf, unsigned size)
{
  Strbuf b = { buf, int(size) };
  if (is_kernel(space))
    strbuf_printf(&b, "kernel");
  else if (space == Kmon_physical)
    strbuf_printf(&b, "physical");
  else
    strbuf_printf(&b, "task D:%lx", (unsigned long)space->debug_id);
}
