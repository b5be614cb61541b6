#ifdef Q7_TEST_BUILD

#include "kern/test_threads.h"

#include <stdio.h>
#include <string.h>

#include "kern/kernel_clock.h"
#include "kern/kip.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/task.h"
#include "kern/test_user_mode.h"
#include "kern/thread.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/fpu.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_state.h"
#include "types/static_object.h"

extern "C" char const test_thread_program[], test_thread_program_end[];
extern "C" char const test_space_program[], test_space_program_end[];
extern "C" char const test_guest_program[], test_guest_program_end[];
extern "C" char const test_fpu_program[], test_fpu_program_end[];
extern "C" Unsigned32 const test_fpu_fpscrs[];
extern "C" char const test_fpu_id_program[], test_fpu_id_program_end[];

namespace {

enum : Address
{
  Code = 0x00100000,
  Data = 0x00200000,   // shared word, or the task's own value
  Utcbs = 0x00300000,  // one kernel-user page, a UTCB per thread
  Page = 0x1000,
};

enum : unsigned
{
  Threads = 2,
  Reports = 8,          // switches seen before the threads block
  Svc_report = 5,       // the shared-word program's report
  Svc_read = 6,         // the own-space program's report
  Hvc_guest = 7,        // the guest program's report
  Svc_start = 8,        // the own-space program's registers at its start
  Svc_fpu = 9,          // the FPU program's report
  Svc_fpu_ids = 10,     // the ID-register program's report
  Fpu_loaded_dregs = 30, // d0 to d29 from the UTCB's first words
  Fpu_dregs = 32,
  Fpu_stored_at = 256,  // UTCB offset of the registers the FPU program stores
  Ec_shift = 26,
  Ec_svc = 0x11,
  Ec_hvc = 0x12,
  Own_runs_us = 30000,  // how long each own-state thread runs
};

class Test_quota final : public Ram_quota
{
public:
  explicit Test_quota(Mword limit = 1 << 20) : Ram_quota(nullptr, limit) {}
};

// A task with code at Code, a data page at Data and UTCBs at Utcbs.
struct Test_task
{
  Static_object<Task> task;
  Ku_mem utcb_area;
  Mword *data;
};

Static_object<Test_quota> quota;
Test_task tasks[Threads];
Thread *threads[Threads];
unsigned blocked;

unsigned index_of(Thread *t)
{
  for (unsigned i = 0; i < Threads; ++i)
    if (threads[i] == t)
      return i;
  panic("test threads: a stranger reported");
}

// The number of a report by svc (or hvc, as given), or 0 for any other trap.
Mword report_of(Trap_state const *ts, Mword ec = Ec_svc)
{
  if ((ts->error_code >> Ec_shift) != ec)
    return 0;
  return ts->error_code & 0xffff;
}

[[noreturn]] void block_for_good(Thread *t)
{
  ++blocked;
  t->state_del(Thread_ready);
  t->schedule();
  panic("test threads: a blocked thread ran again");
}

void *map_fresh_page(Task *task, Address virt, Mword rights)
{
  void *page = Kmem_alloc::allocator()->alloc(Page);
  if (!page)
    panic("test threads: no kernel memory for a page");
  memset(page, 0, Page);
  Address phys = Kmem::virt_to_phys(reinterpret_cast<Address>(page));
  Mword attr = rights | (Stage2_pte::Type_cached << Mem_space::Attr_type_shift);
  if (task->v_insert(phys, virt >> Config::PAGE_SHIFT, Config::PAGE_SHIFT, attr) != 0)
    panic("test threads: cannot map %08lx", (unsigned long)virt);
  return page;
}

Task *build_task(Test_task &t, char const *code, char const *code_end)
{
  Task *task = t.task.construct(quota.get());
  if (!task->init_user_tables())
    panic("test threads: no tables");
  memcpy(map_fresh_page(task, Code, Stage2_pte::R_r | Stage2_pte::R_x), code, code_end - code);
  t.data = static_cast<Mword *>(map_fresh_page(task, Data, Stage2_pte::R_r | Stage2_pte::R_w));
  t.utcb_area = { nullptr, Utcbs, map_fresh_page(task, Utcbs, Stage2_pte::R_r | Stage2_pte::R_w), Page };
  task->push_ku_mem(&t.utcb_area);
  return task;
}

// Thread i of task, started at Code by ex_regs alone, in the mode ops asks,
// charged to q (the scenario's quota when null).
void start_thread(unsigned i, Task *task, Mword ops = 0, Ram_quota *q = nullptr)
{
  int err;
  Thread *t = create_thread_object(q ? q : quota.get(), &err);
  if (!t)
    panic("test threads: no thread (%d)", err);
  threads[i] = t;
  t->set_home_cpu(current_cpu());
  if (!t->bind(task, Utcbs + i * Thread::Utcb_size))
    panic("test threads: bind refused");
  if (!t->ex_regs(Code, ~Address(0), nullptr, nullptr, nullptr, ops))
    panic("test threads: ex_regs refused");
}

// Runs the started threads until both blocked: the kernel thread runs
// again only then.
void run_threads(bool (*hook)(Trap_state *))
{
  Cache_maint::cache_clean_inv_all();
  test_user_trap_hook = hook;
  current()->schedule();
  test_user_trap_hook = nullptr;
}

// Which thread reported when: the sequence of switches between them.
struct Report
{
  unsigned thread;
  Unsigned64 at_us;
};
Report reports[Reports];
unsigned report_count;

// The shared-word program's svc after the other thread ran; once enough
// are seen each reporting thread blocks for good.
bool on_shared_word_report(Trap_state *ts)
{
  if (report_of(ts) != Svc_report)
    return false;

  Thread *t = static_cast<Thread *>(current());
  if (report_count == Reports)
    block_for_good(t);
  reports[report_count++] = { index_of(t), kernel_clock_us() };
  return true;
}

// What the threads of the own-state scenarios read back, and how often
// the reader changed.
struct Own_reads
{
  unsigned reads[Threads], wrong[Threads];
  unsigned changes;
  unsigned last = Threads;
};
Own_reads own_reads;

// Counts one read of thread t; a thread that ran its time blocks for good.
void count_read(Thread *t, bool right)
{
  unsigned i = index_of(t);
  Own_reads &r = own_reads;
  ++r.reads[i];
  if (!right)
    ++r.wrong[i];
  if (i != r.last)
    ++r.changes;
  r.last = i;
  if (t->consumed_time() >= Own_runs_us)
    block_for_good(t);
}

// Whether each thread started with the registers a new thread gets: r0
// 0 (it is no root pager), r1 the KIP's word for new threads, the others
// 0, and its UTCB in the user read-write thread-ID register.
bool start_regs_right[Threads];

bool started_right(Thread *t, Trap_state const *ts)
{
  if (ts->r[1] != Kip::k()->user_thread_r1() || Sysreg::read_tpidrurw() != t->utcb_user())
    return false;
  for (unsigned r = 0; r < 13; ++r)
    if (r != 1 && ts->r[r])
      return false;
  return true;
}

// The own-space program's svc with the word it read in r5, or with the
// registers it started with.
bool on_space_read(Trap_state *ts)
{
  if (report_of(ts) == Svc_start)
    {
      Thread *t = static_cast<Thread *>(current());
      start_regs_right[index_of(t)] = started_right(t, ts);
      return true;
    }
  if (report_of(ts) != Svc_read)
    return false;
  Thread *t = static_cast<Thread *>(current());
  count_read(t, ts->r[5] == *tasks[index_of(t)].data);
  return true;
}

// The guest program's hvc: r4 its tag, r5 to r7 what it read back.
bool on_guest_read(Trap_state *ts)
{
  if (report_of(ts, Ec_hvc) != Hvc_guest)
    return false;
  Thread *t = static_cast<Thread *>(current());
  Mword tag = t->utcb_user();
  count_read(t, ts->r[4] == tag && ts->r[5] == tag && ts->r[6] == tag + 4 && ts->r[7] == tag);
  return true;
}

// The FPU program's svc: what it stored of its registers must be what it
// loaded, d30 1 and d31 its count of reports, FPSCR its table entry.
bool on_fpu_report(Trap_state *ts)
{
  if (report_of(ts) != Svc_fpu)
    return false;
  Thread *t = static_cast<Thread *>(current());
  unsigned const i = index_of(t);
  auto const *loaded = static_cast<Unsigned64 const *>(t->utcb_kernel());
  auto const *stored = loaded + Fpu_stored_at / sizeof(Unsigned64);
  bool right = ts->r[5] == test_fpu_fpscrs[i] && stored[Fpu_loaded_dregs] == 1
               && stored[Fpu_dregs - 1] == own_reads.reads[i] + 1;
  for (unsigned d = 0; d < Fpu_loaded_dregs; ++d)
    right = right && stored[d] == loaded[d];
  count_read(t, right);
  return true;
}

void print_own_reads(char const *name)
{
  Own_reads const &r = own_reads;
  printf("%s threads: reads %u %u, wrong %u %u, reader changed %u times, %u blocked\n", name,
         r.reads[0], r.reads[1], r.wrong[0], r.wrong[1], r.changes, blocked);
}


// Both threads in one task running code, in the mode ops asks.
void start_pair(char const *code, char const *code_end, Mword ops = 0)
{
  quota.construct();
  Task *task = build_task(tasks[0], code, code_end);
  for (unsigned i = 0; i < Threads; ++i)
    start_thread(i, task, ops);
}

}

void test_tick_threads()
{
  start_pair(test_thread_program, test_thread_program_end);
  run_threads(on_shared_word_report);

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

void test_space_threads()
{
  quota.construct();
  for (unsigned i = 0; i < Threads; ++i)
    {
      Task *task = build_task(tasks[i], test_space_program, test_space_program_end);
      *tasks[i].data = 0x5a000000 + i;
      start_thread(i, task);
    }
  run_threads(on_space_read);
  print_own_reads("space");
  printf("space threads: started with a new thread's registers: %s %s\n",
         start_regs_right[0] ? "yes" : "no", start_regs_right[1] ? "yes" : "no");
}

void test_guest_threads()
{
  start_pair(test_guest_program, test_guest_program_end, Thread::Exr_mode_guest);
  run_threads(on_guest_read);
  print_own_reads("guest");
}

void test_fpu_threads()
{
  start_pair(test_fpu_program, test_fpu_program_end);
  run_threads(on_fpu_report);
  print_own_reads("fpu");
  printf("fpu threads: with a state of their own: %s %s\n",
         threads[0]->fpu_state() ? "yes" : "no", threads[1]->fpu_state() ? "yes" : "no");
}

namespace {

// One thread of a task running code, charged to q, run until it ended or
// blocked; prints how it ended after the scenario's name.
Thread *run_one(char const *name, char const *code, char const *code_end, Ram_quota *q,
                bool (*hook)(Trap_state *))
{
  Task *task = build_task(tasks[0], code, code_end);
  start_thread(0, task, 0, q);
  run_threads(hook);
  Thread *t = threads[0];
  bool const ended = (t->state() & Thread_dead) && !(t->state() & Thread_ready_mask);
  printf("%s: thread %s, error %08lx, ", name, ended ? "ended" : "running",
         (unsigned long)t->trap_state()->error_code);
  return t;
}

Mword fpu_ids[3];

bool on_fpu_ids(Trap_state *ts)
{
  if (report_of(ts) != Svc_fpu_ids)
    return false;
  for (unsigned i = 0; i < 3; ++i)
    fpu_ids[i] = ts->r[4 + i];
  return true;
}

}

void test_fpu_quota()
{
  enum : Mword { Room_left = 64 };  // less than an FPU state
  quota.construct();
  Static_object<Test_quota> small;
  small.construct(Mword(Context::Size) + Room_left);
  Thread *t = run_one("fpu quota", test_fpu_program, test_fpu_program_end, small.get(), nullptr);
  printf("state %s, quota used %lu of %lu\n", t->fpu_state() ? "given" : "none",
         (unsigned long)small->used(), (unsigned long)small->limit());
}

void test_fpu_id_reads()
{
  quota.construct();
  run_one("fpu ids", test_fpu_id_program, test_fpu_id_program_end, nullptr, on_fpu_ids);
  printf("read fpsid %08lx, mvfr0 %08lx, mvfr1 %08lx, unit owned after the end: %s\n",
         (unsigned long)fpu_ids[0], (unsigned long)fpu_ids[1], (unsigned long)fpu_ids[2],
         Fpu::current().owner ? "yes" : "no");
}

#endif
