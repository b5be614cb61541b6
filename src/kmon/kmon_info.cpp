// The pages of "k": the KIP, kernel memory, clock and per-CPU figures,
// coprocessor-15 registers, per-CPU offsets, and IPI round trips.

#include "kmon/kmon_info.h"

#include <stdio.h>
#include <string.h>

#include "kern/kernel_clock.h"
#include "kern/kip.h"
#include "kern/kmem_alloc.h"
#include "kern/kmem_slab.h"
#include "kern/per_cpu_data.h"
#include "kern/serial_esc.h"
#include "kern/arm/sysreg.h"
#include "kmon/kmon_cp15.h"
#include "kmon/kmon_kip_dump.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_state.h"
#include "types/static_object.h"

namespace {

typedef unsigned long ul;

class Kip_page final : public Kmon_info_page
{
public:
  Kip_page() : Kmon_info_page('f', "Kernel Interface Page (KIP)") {}
  void show() override { kip_dump(Kip::k()); }
};

class Kmem_page final : public Kmon_info_page
{
public:
  Kmem_page() : Kmon_info_page('m', "kmem_alloc::debug_dump") {}
  void show() override
  {
    Kmem_alloc::allocator()->debug_dump();
    Kmem_slab::dump_all();
  }
};

class Misc_page final : public Kmon_info_page
{
public:
  Misc_page() : Kmon_info_page('i', "Miscellaneous info") {}
  void show() override
  {
    // Read once, so that both halves belong to the same moment. They are printed in hexadecimal:
    // 0x100000002 shows as 00000001.00000002.
    Unsigned64 const clock = kernel_clock_us();
    printf("clck: %08llx.%08llx\npdir: %08lx\n", (unsigned long long)(clock >> 32),
           (unsigned long long)(clock & 0xffffffff), ul(Sysreg::read_vttbr()));
    puts("\nPercpu statistics");
    // The kernel takes no asynchronous aborts it could count.
    for (unsigned c = 0; c < Cpu_max; ++c)
      if (cpu_online(c))
        printf("CPU %u:\n  SErrors: %lu\n", c, 0ul);
  }
};

class Offsets_page final : public Kmon_info_page
{
public:
  Offsets_page() : Kmon_info_page('s', "Kernel Data Info") {}
  void show() override
  {
    puts("\nPercpu offsets:");
    // Lists all Cpu_max slots, whether or not the CPU is online, unlike the statistics of the page
    // above.
    for (unsigned c = 0; c < Cpu_max; ++c)
      printf("  %2u: %08lx\n", c, ul(Per_cpu_data::offset(c)));
  }
};

class Cpu_page final : public Kmon_info_page
{
public:
  Cpu_page() : Kmon_info_page('c', "CPU features") {}

  void show() override
  {
    // Cache_type is an index into kmon_cp15_regs, so the cache type register must stay second in
    // that table. Names of up to 47 characters keep the values aligned.
    enum : unsigned { Cache_type = 1, Name_column = 47 };
    for (unsigned i = 0; i < kmon_cp15_count; ++i)
      {
        Kmon_cp15_reg const &r = kmon_cp15_regs[i];
        Mword v;
        bool const ok = read(r, &v);
        printf("%s:%*s", r.name, int(Name_column - strlen(r.name)), "");
        if (ok)
          printf("%08lx\n", ul(v));
        else
          puts("n/a");
        // Sizes are 512 shifted left by a four-bit field: a field of 6 gives 32768. A failed read
        // leaves nothing to decode.
        if (i == Cache_type && ok)
          printf("  D-size: %ld   dP: %ld  I-size: %ld iP: %ld\n", 512l << ((v >> 18) & 0xf),
                 long((v >> 23) & 1), 512l << ((v >> 6) & 0xf), long((v >> 11) & 1));
      }
  }

private:
  // Reads the register; false when the read trapped (the register is not
  // there): the trap at the guarded address is absorbed.
  static bool read(Kmon_cp15_reg const &r, Mword *v)
  {
    // Arms the guard with the reader's own address, so the register access must be the reader's
    // first instruction. If it traps there, dbg_enter clears guard_pc, steps the pc over that
    // instruction and returns, and the reader carries on to its end with a meaningless result.
    kmon_state.guard_pc = reinterpret_cast<Mword>(r.read);
    Sysreg::dsb();
    Sysreg::isb();
    *v = r.read();
    // Still set means that no trap used up the guard. It is then cleared by hand, or a later trap
    // at this address would be skipped silently.
    bool const ok = kmon_state.guard_pc != 0;
    kmon_state.guard_pc = 0;
    return ok;
  }
};

Static_object<Kip_page> kip_page;
Static_object<Kmem_page> kmem_page;
Static_object<Misc_page> misc_page;
Static_object<Offsets_page> offsets_page;
Static_object<Cpu_page> cpu_page;

class Info_module final : public Kmon_module
{
public:
  Info_module() : Kmon_module("INFO") {}

  Action_code action(int, void **, char const **, int *) override
  {
    // A letter that has no page makes kmon_show_info print the list of pages instead.
    kmon_show_info(char(_letter));
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  unsigned char _letter = 0;
  // The entry points at this object's own _letter, where the character for "%c" is put. A copied
  // module would still point into the one it was copied from, so the object has to stay in place.
  Cmd const _cmds[1] = {
    { 0, "k", "k", "%c", "k\tshow various kernel information (kh=help)", &_letter },
  };
};

Static_object<Info_module> info_module;

}

void kmon_init_ipi_bench_page();

void kmon_init_info()
{
  // Constructing a page links it into the list at its sorted place, so the pages can be built in
  // any order. The list holds plain pointers, which is why the pages are static and never
  // destroyed here.
  info_module.construct();
  kip_page.construct();
  kmem_page.construct();
  misc_page.construct();
  offsets_page.construct();
  cpu_page.construct();
  kmon_init_ipi_bench_page();
}
