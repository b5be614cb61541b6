// Test builds: user code under a fresh stage-2 space, and the key ring fed
// by the serial escape.

#ifdef Q7_TEST_BUILD

#include "kern/test_user_mode.h"

#include <stdio.h>
#include <string.h>

#include "kern/cpu_lock.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/mem_space.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/vkey.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_state.h"
#include "types/placement_new.h"
#include "types/static_object.h"

// Runs a small user program in a stage-2 space of its own and prints what its traps show, or
// collects typed keys and prints their bytes. For the program, run_user_mode_faults builds the
// space, maps a code and a data page, installs the hook and enters user mode. Its system calls
// arrive in report_trap, which prints their registers and lets the program go on; a data or
// prefetch abort ends the run through test_user_resume. The trap handler finds the saved context
// and the data page in file-level variables, so the page must be mapped before the program starts.
bool (*test_user_trap_hook)(Trap_state *ts);

extern "C" {
Mword test_user_enter(Address pc, Address usp, Mword *context);
[[noreturn]] void test_user_resume(Mword *context, Mword value);
extern char const test_user_program[], test_user_program_end[];
}

namespace {

enum : Unsigned32
{
  User_mode_faults = 20,   // user code, atomics, the thread-ID stub, a fault
  Key_ring = 21,           // keys typed on the serial line, shown from the ring
};

enum : Address
{
  User_code = 0x00100000,
  User_data = 0x00200000,  // the UTCB at its start, the stack at its top
  User_word_offset = 0x800,
};

enum : Mword
{
  Page = 0x1000,
  Ec_shift = 26,
  Ec_svc = 0x11,
  Ec_prefetch_abort_lower = 0x20,
  Ec_data_abort_lower = 0x24,
  Svc_imm_mask = 0xffff,
  Test_vmid = 1,
  Context_words = 10,
};

class Test_quota final : public Ram_quota
{
public:
  Test_quota() : Ram_quota(nullptr, 1 << 20) {}
};

class Test_space final : public Mem_space
{
public:
  using Mem_space::Mem_space;
};

Mword context[Context_words];
Static_object<Test_quota> test_quota;
// Kernel address of the page the user program sees at User_data; the trap reports read the
// program's memory through it.
Mword *user_data;

// What the user program stored after a trap that left its frame alone:
// r0-r12 and lr below its stack pointer, then the flags and the pointer.
void report_kept_registers()
{
  enum : Mword
  {
    Sp = 0x00200ffc, Pattern = 0x5a5a0000, Lr_pattern = 0x5a5a00ee,
    Flags_mask = 0xf0000000, Flags_pattern = 0xa0000000,
    Lr_bit = 13, Sp_bit = 14, Flags_bit = 15,
  };
  // Sp is the last word of the data page: 0xffc / 4 = index 1023 of user_data. Below it lie lr at
  // top[-1], r12 down to r0 at top[-2] to top[-14], the flags at top[-15] and the stored pointer
  // at top[-16].
  Mword const *top = user_data + (Address(Sp) - User_data) / sizeof(Mword);
  // One bit per mismatch, 0 when all were kept: a wrong r3 and wrong flags give 0x8 | 0x8000 =
  // 00008008.
  Mword changed = 0;
  for (unsigned i = 0; i < 13; ++i)
    if (top[i - 14] != Pattern + i)
      changed |= 1u << i;
  if (top[-1] != Lr_pattern)
    changed |= 1u << Lr_bit;
  if (top[-16] != Sp)
    changed |= 1u << Sp_bit;
  // Just N, Z, C and V are compared; the pattern has N and C set.
  if ((top[-15] & Flags_mask) != Flags_pattern)
    changed |= 1u << Flags_bit;
  printf("user trap kept registers: changed=%08lx\n", (unsigned long)changed);
}

// Reports each trap of the user program; the fault ends the run.
bool report_trap(Trap_state *ts)
{
  // The class is the top six bits: 0x46000004 gives 0x11, a system call, and its low half, 4,
  // selects the register check.
  Mword const ec = ts->error_code >> Ec_shift;
  if (ec == Ec_svc)
    {
      switch (ts->error_code & Svc_imm_mask)
        {
        case 0:
          printf("user svc: tag=%08lx sel=%08lx nr=%lu mr0=%lu mr1=%08lx\n",
                 (unsigned long)ts->r[0], (unsigned long)ts->r[2], (unsigned long)ts->r[5],
                 (unsigned long)user_data[0], (unsigned long)user_data[1]);
          ts->r[0] = 0;
          break;
        case 1:
          printf("user atomics: add=%lu cmpxchg=%lu,%lu xchg=%lu word=%lu\n",
                 (unsigned long)ts->r[6], (unsigned long)ts->r[7], (unsigned long)ts->r[8],
                 (unsigned long)ts->r[9], (unsigned long)ts->r[10]);
          break;
        case 2:
          printf("user utcb: %08lx\n", (unsigned long)ts->r[11]);
          break;
        case 4:
          report_kept_registers();
          break;
        default:
          break;
        }
      return true;
    }
  if (ec == Ec_data_abort_lower || ec == Ec_prefetch_abort_lower)
    {
      // The class decides which fault address register holds the address: HDFAR for data, HIFAR
      // for instruction fetches.
      ts->pfa = ec == Ec_data_abort_lower ? Sysreg::read_hdfar() : Sysreg::read_hifar();
      printf("user fault: pfa=%08lx class=%02lx hsr=%08lx pc=%08lx\n", (unsigned long)ts->pfa,
             (unsigned long)ec, (unsigned long)ts->error_code, (unsigned long)ts->pc);
      // Does not return, so the faulting instruction is not tried again; the 1 is what the run
      // prints as its end.
      test_user_resume(context, 1);
    }
  return false;
}

// Maps a fresh kernel page at user address virt; returns it.
void *map_page(Mem_space *space, Address virt, Mword rights)
{
  void *page = Kmem_alloc::allocator()->alloc(Page);
  if (!page)
    panic("user-mode test: no kernel memory for a page");
  memset(page, 0, Page);
  Address const phys = Kmem::virt_to_phys(reinterpret_cast<Address>(page));
  Mword const attr = rights | (Stage2_pte::Type_cached << Mem_space::Attr_type_shift);
  int status = space->v_insert(phys, virt >> Config::PAGE_SHIFT, Config::PAGE_SHIFT, attr);
  printf("user map %08lx: %d\n", (unsigned long)virt, status);
  // Callers fill the page through this kernel address, which works even where the user's rights
  // lack writing.
  return page;
}

void run_user_mode_faults()
{
  Test_quota &quota = *test_quota.construct();
  auto space = new (Kmem_alloc::allocator()->alloc(sizeof(Test_space))) Test_space(&quota);
  space->init_user_tables();
  int mapped = space->map_kernel_user_pages();
  printf("user space: kernel pages %d, %lu bytes charged\n", mapped, (unsigned long)quota.used());

  void *code = map_page(space, User_code, Stage2_pte::R_r | Stage2_pte::R_x);
  memcpy(code, test_user_program, test_user_program_end - test_user_program);
  user_data = static_cast<Mword *>(map_page(space, User_data, Stage2_pte::R_r | Stage2_pte::R_w));
  user_data[User_word_offset / sizeof(Mword)] = 40;
  // Must follow the last write to the code page, which went through the data side, so that user
  // mode fetches the copied instructions.
  Cache_maint::cache_clean_inv_all();

  *space->vmid_word() = Test_vmid;
  // The VMID sits from bit 48 up, so VMID 1 sets bit 16 of the upper word.
  Sysreg::write_vttbr(space->l1_phys() | (Unsigned64(Test_vmid) << 48));
  Sysreg::isb();
  // Entries left under the same VMID could translate addresses of the new space wrongly; the
  // barrier after it waits until they are gone.
  Sysreg::tlb_inv_nsnh_is();
  Sysreg::dsb_ish();
  asm volatile("mcr p15, 0, %0, c13, c0, 2" ::"r"(User_data));  // TPIDRURW: the UTCB

  // Installed just around the run, since report_trap relies on this run's context and data page.
  test_user_trap_hook = report_trap;
  Mword const r = test_user_enter(User_code, Address(User_data) + Page, context);
  test_user_trap_hook = nullptr;
  printf("user run ended: %lu\n", (unsigned long)r);

  // The space was built by placement new, so its destructor is called by hand, before the quota is
  // printed to show what is still charged.
  space->~Test_space();
  printf("user space destroyed: %lu bytes charged\n", (unsigned long)quota.used());
}

}

// Waits with interrupts on until a '.' arrives in the ring, then prints the
// ring's bytes.
void test_key_ring()
{
  Vkey::set_echo(Vkey_ring::Echo_crnl);
  puts("key ring: type now");
  // Saves the caller's interrupt state; the clear then turns interrupts on whatever it was, and
  // the set after the loop restores it.
  Cpu_lock::Status irqs = cpu_lock.test_and_set();
  cpu_lock.clear();
  char seen[Vkey_ring::Size];
  unsigned n = 0;
  while (n < sizeof(seen))
    {
      Sysreg::wfi();
      int c;
      // The int keeps the empty mark -1 apart from byte values; a full buffer ends the loop too.
      while (n < sizeof(seen) && (c = Vkey::peek()) != -1)
        {
          Vkey::consume();
          seen[n++] = char(c);
        }
      if (n && seen[n - 1] == '.')
        break;
    }
  cpu_lock.lock();
  cpu_lock.set(irqs);
  printf("\nkey ring:");
  for (unsigned i = 0; i < n; ++i)
    printf(" %02x", unsigned(Unsigned8(seen[i])));
  printf("\n");
}

void run_user_test_scenario(Unsigned32 scenario)
{
  switch (scenario)
    {
    case User_mode_faults: run_user_mode_faults(); break;
    case Key_ring: test_key_ring(); break;
    default: break;
    }
}

#endif
