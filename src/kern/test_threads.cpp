#ifdef Q7_TEST_BUILD

#include "kern/test_threads.h"

#include <stdio.h>
#include <string.h>

#include "kern/cpu_lock.h"
#include "kern/kernel_clock.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/task.h"
#include "kern/test_user_mode.h"
#include "kern/thread.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/trap_state.h"
#include "types/placement_new.h"
#include "types/static_object.h"

extern "C" char const test_thread_program[], test_thread_program_end[];

namespace {

enum : Address
{
  Code = 0x00100000,
  Data = 0x00200000,   // the word of the last thread that reported
  Utcbs = 0x00300000,  // one kernel-user page, a UTCB per thread
  Page = 0x1000,
};

enum : unsigned
{
  Threads = 2,
  Reports = 8,          // switches seen before the threads block
  Svc_report = 5,       // what the program's svc carries
  Ec_shift = 26,
  Ec_svc = 0x11,
};

class Test_quota final : public Ram_quota
{
public:
  Test_quota() : Ram_quota(nullptr, 1 << 20) {}
};

Static_object<Test_quota> quota;
Static_object<Task> task;
Ku_mem utcb_area;
Thread *threads[Threads];

// Which thread reported when: the sequence of switches between them.
struct Report
{
  unsigned thread;
  Unsigned64 at_us;
};
Report reports[Reports];
unsigned report_count;
unsigned blocked;

unsigned index_of(Thread *t)
{
  for (unsigned i = 0; i < Threads; ++i)
    if (threads[i] == t)
      return i;
  panic("tick threads: a stranger reported");
}

// The program's svc after the other thread ran; once enough are seen each
// reporting thread blocks for good.
bool on_trap(Trap_state *ts)
{
  if ((ts->error_code >> Ec_shift) != Ec_svc || (ts->error_code & 0xffff) != Svc_report)
    return false;

  Thread *t = static_cast<Thread *>(current());
  if (report_count < Reports)
    {
      reports[report_count++] = { index_of(t), kernel_clock_us() };
      return true;
    }
  ++blocked;
  t->state_del(Thread_ready);
  t->schedule();
  panic("tick threads: a blocked thread ran again");
}

void *map_fresh_page(Address virt, Mword rights)
{
  void *page = Kmem_alloc::allocator()->alloc(Page);
  if (!page)
    panic("tick threads: no kernel memory for a page");
  memset(page, 0, Page);
  Address phys = Kmem::virt_to_phys(reinterpret_cast<Address>(page));
  Mword attr = rights | (Stage2_pte::Type_cached << Mem_space::Attr_type_shift);
  if (task->v_insert(phys, virt >> Config::PAGE_SHIFT, Config::PAGE_SHIFT, attr) != 0)
    panic("tick threads: cannot map %08lx", (unsigned long)virt);
  return page;
}

}

void test_tick_threads()
{
  task.construct(quota.construct());
  if (!task->init_user_tables())
    panic("tick threads: no tables");
  void *code = map_fresh_page(Code, Stage2_pte::R_r | Stage2_pte::R_x);
  memcpy(code, test_thread_program, test_thread_program_end - test_thread_program);
  map_fresh_page(Data, Stage2_pte::R_r | Stage2_pte::R_w);
  utcb_area = { nullptr, Utcbs, map_fresh_page(Utcbs, Stage2_pte::R_r | Stage2_pte::R_w), Page };
  task->push_ku_mem(&utcb_area);
  Cache_maint::cache_clean_inv_all();

  test_user_trap_hook = on_trap;
  for (unsigned i = 0; i < Threads; ++i)
    {
      int err;
      Thread *t = create_thread_object(quota.get(), &err);
      if (!t)
        panic("tick threads: no thread (%d)", err);
      threads[i] = t;
      t->set_home_cpu(current_cpu());
      if (!t->bind(task.get(), Utcbs + i * Thread::Utcb_size))
        panic("tick threads: bind refused");
      t->ex_regs(Code, ~Address(0), nullptr, nullptr, nullptr, 0);
    }

  // Started by ex_regs alone: the kernel thread runs again once both block.
  current()->schedule();
  test_user_trap_hook = nullptr;

  printf("tick threads: order");
  for (unsigned i = 0; i < report_count; ++i)
    printf(" %u", reports[i].thread);
  printf("\ntick threads: runs (us)");
  for (unsigned i = 1; i < report_count; ++i)
    printf(" %llu", (unsigned long long)(reports[i].at_us - reports[i - 1].at_us));
  printf("\ntick threads: %u blocked, consumed %llu %llu us, idle ran\n", blocked,
         (unsigned long long)threads[0]->consumed_time(),
         (unsigned long long)threads[1]->consumed_time());
}

#endif
