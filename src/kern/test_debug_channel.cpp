// Test and benchmark builds only: prints the stand-in root pager's lines,
// ends the emulator run for it, counts instructions between two of its
// calls and tells it how much kernel memory is free.

#if defined(Q7_TEST_BUILD) || defined(Q7_BENCH)

#include "kern/test_debug_channel.h"

#include <stdio.h>

#include "kern/dying_threads.h"
#include "kern/kmem_alloc.h"
#include "kern/kmem_slab.h"
#include "kern/mem_space.h"
#include "kern/test_debug_svc.h"
#include "kern/thread.h"
#include "kern/arm/semihosting.h"
#include "kern/arm/sys_cache_op.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_route.h"
#include "kern/arm/trap_state.h"

namespace {

enum : Mword
{
  Svc_imm_mask = 0xffff,
  Max_line = 160,
  Counter = 0,                   // the event counter the marks use
  Event_instructions = 0x08,     // instructions architecturally executed
  Event_count_in_hyp = 0x08000000,
};

Mword mark;

}

#ifdef Q7_TEST_BUILD
Mword Dying_threads::count;
#endif

namespace {

// Executed instructions rather than the cycle counter: under -icount the
// cycle counter follows the virtual clock, which leaps over the time the
// CPU idles, so a path that sleeps until a tick (a deletion waiting for its
// grace period) would count the ticks it slept through.
Mword instructions_executed()
{
  Sysreg::write_pmselr(Counter);
  Sysreg::isb();
  return Sysreg::read_pmxevcntr();
}

void count_instructions()
{
  Sysreg::write_pmselr(Counter);
  Sysreg::isb();
  Sysreg::write_pmxevtyper(Event_instructions | Event_count_in_hyp);
  Sysreg::isb();
}

// Copies up to n bytes of the current thread's memory at user address from;
// stops at the first byte that is not mapped. Returns the bytes copied.
unsigned copy_from_user(char *to, Address from, unsigned n)
{
  Mem_space const *space = Thread::current_thread()->vm_space();
  for (unsigned i = 0; i < n; ++i)
    {
      Address const phys = space->walk(from + i);
      if (phys == Mem_space::No_phys || phys >= One_to_one_end)
        return i;
      to[i] = *reinterpret_cast<char const *>(phys);
    }
  return n;
}

}

namespace {

// A guest reads the count with a hypercall: its benchmark figure ends
// where its handler starts.
bool guest_read(Trap_state *ts)
{
  if (hsr_class(ts->error_code) != Ec_hvc32 || (ts->error_code & Svc_imm_mask) != TEST_SVC_READ)
    return false;
  ts->r[0] = instructions_executed() - mark;
  return true;
}

}

bool test_debug_svc_serve(Trap_state *ts)
{
  if (hsr_class(ts->error_code) != Ec_svc32)
    return guest_read(ts);

  switch (ts->error_code & Svc_imm_mask)
    {
    case TEST_SVC_PRINT:
      {
        char line[Max_line];
        unsigned const n = copy_from_user(line, ts->r[0], ts->r[1] < Max_line ? ts->r[1] : Max_line);
        printf("%.*s", int(n), line);
        return true;
      }
    case TEST_SVC_END:
#ifdef Q7_TEST_BUILD
      semihosting_exit(ts->r[0]);
#else
      // The benchmark build never ends the emulator: the program ends.
      Thread::current_thread()->kill();
      return true;
#endif
    case TEST_SVC_MARK:
      count_instructions();
      mark = instructions_executed();
      return true;
    case TEST_SVC_READ:
      ts->r[0] = instructions_executed() - mark;
      return true;
    case TEST_SVC_TRIGGER:
      Thread::current_thread()->ex_regs(~Address(0), ~Address(0), nullptr, nullptr, nullptr,
                                        Thread::Exr_trigger_exception);
      return true;
    case TEST_SVC_KMEM:
      ts->r[0] = Kmem_alloc::allocator()->avail();
      return true;
    case TEST_SVC_KMEM_REAPED:
      // Which empty slabs a cache keeps depends on the order of frees; a
      // baseline that must come back to the byte is taken without them.
      Kmem_slab::reap_all(Kmem_alloc::Reap_desperate);
      ts->r[0] = Kmem_alloc::allocator()->avail();
      return true;
#ifdef Q7_TEST_BUILD
    case TEST_SVC_DYING:
      ts->r[0] = Dying_threads::dying();
      return true;
#endif
    default:
      return false;
    }
}

#endif
