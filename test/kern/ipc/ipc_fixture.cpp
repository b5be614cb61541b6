#include "ipc_fixture.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>

#include "../fakes/per_cpu_copies.h"
#include "../sched/sched_queues.h"
#include "../fakes/thread_host_parts.h"
#include "kern/cpu_lock.h"
#include "kern/ipc_gate.h"
#include "kern/ipi.h"
#include "kern/kernel_clock.h"
#include "kern/kernel_task.h"
#include "kern/mem_space.h"
#include "kern/page_info.h"
#include "kern/ram_quota.h"
#include "kern/switch_lock_help.h"
#include "kern/test_ipc.h"
#include "kern/timeout.h"
#include "kern/timeslice.h"
#include "kern/arm/trap_state_exit.h"
#include "q7/msgtag.h"

extern Context *host_current_context;

static testing::Environment *const per_cpu_copies =
    testing::AddGlobalTestEnvironment(new Per_cpu_test::All_copies(Timeslice_timeout::init_per_cpu));

Unsigned64 fake_clock_us;
Unsigned64 kernel_clock_us() { return fake_clock_us; }
PER_CPU_DATA Cpu_local<Ipi::Counts> Ipi::counts;

void Ipi::raise(Cpu_number, Kind) {}


namespace {

enum : size_t { Fibre_stack = 64 * 1024 };

struct Fibre
{
  ucontext_t uc;
  std::vector<char> stack;
  std::function<void(Thread *)> body;
};

// The fibre of every context; the kernel thread's is the test's own.
std::map<Context const *, Fibre *> fibres;

// The threads that left for user mode on the board and have not entered
// the kernel again, which they do before they switch away: what the
// host's fibre still runs of their kernel code is not run there.
std::set<Context const *> in_user_mode;

void fibre_entry(unsigned lo, unsigned hi)
{
  Thread *t = reinterpret_cast<Thread *>((Address(hi) << 16 << 16) | lo);
  fibres[t]->body(t);
  // The body is over: the thread never becomes ready again.
  t->state_del(Thread_ready);
  for (;;)
    t->schedule();
}

}

// The switch swaps fibres; it returns when someone switches back here.
Context::Switch_result Context::switch_exec(Context *t, Switch_mode mode)
{
  if (!t->runnable())
    return Not_switched;
  if (runnable() && sched()->left() && !sched()->queued())
    Sched_context::ready_enqueue(sched());
  if (mode == Helping)
    t->set_donor(this);
  else if (mode == Own_time)
    t->set_donor(t);
  t->set_cpu(cpu());
  host_current_context = t;
  in_user_mode.erase(this);
  swapcontext(&fibres.at(this)->uc, &fibres.at(t)->uc);
  return handle_pending_requests() ? Switched_resched : Switched;
}

Context::Switch_result Context::switch_to_locked(Context *t, Switch_mode mode)
{
  return switch_exec(t, mode);
}

// Counted by the fast path of fault messages.
unsigned test_fast_fault_hand_overs;
unsigned test_fast_road_sends;
unsigned direct_switches;
unsigned plain_switches;

// The engine's plain hand-over: counted apart from the direct road's.
Context::Switch_result Context::switch_plain(Context *t)
{
  ++plain_switches;
  return switch_exec(t, Own_time);
}

std::vector<Context const *> direct_exits;
std::vector<Exit_utcb> direct_exit_utcbs;

namespace {

// Notes t's way to user mode at once, and what its UTCB holds then.
void note_direct_exit(Thread *t)
{
  EXPECT_FALSE(t->waits_on_road());
  in_user_mode.insert(t);
  direct_exits.push_back(t);
  enum : unsigned { Br0 = 0x100 / sizeof(Mword) };
  Mword const *const u = t->utcb_words();
  direct_exit_utcbs.push_back({ { u[0], u[1], u[2], u[3] }, { u[Br0], u[Br0 + 1], u[Br0 + 2] } });
}

}

// The IPC path's direct switch is the same fibre swap; the tests count it,
// and note the partners it would send to user mode at once. Such a
// partner resumes on its fibre all the same: the way back it skips on the
// board is left to do nothing then.
Context::Switch_result Context::switch_direct(Context *t, Address exit_frame)
{
  ++direct_switches;
  if (exit_frame)
    {
      Thread *const p = static_cast<Thread *>(t);
      EXPECT_EQ(exit_frame, reinterpret_cast<Address>(p->trap_state()));
      // Its way back does nothing on the board: what it would do there is done.
      EXPECT_NE(static_cast<Thread *>(this)->reply_cap() & ~Mword(3), reinterpret_cast<Mword>(p))
          << "a reply to the partner consumes the capability";
      note_direct_exit(p);
    }
  return switch_exec(t, Own_time);
}

// A thread's own way back to user mode from its trap state, noted as the
// direct road's exits are: its way back in the kernel does nothing more
// on the board.
void trap_state_exit(Trap_state *ts)
{
  Thread *const t = Thread::current_thread();
  EXPECT_EQ(ts, t->trap_state());
  if (!in_user_mode.count(t))
    note_direct_exit(t);
}

struct Ipc_fixture::Block
{
  void *mem = std::aligned_alloc(Context::Size, Context::Size);
  Fibre fibre;
  ~Block() { Thread_host::free_thread_block(mem); }
};

Ipc_fixture::Ipc_fixture() = default;
Ipc_fixture::~Ipc_fixture() = default;

void Ipc_fixture::SetUp()
{
  reset_sched_queues();
  fake_clock_us = 0;
  direct_switches = 0;
  plain_switches = 0;
  direct_exits.clear();
  direct_exit_utcbs.clear();
  in_user_mode.clear();
  cpu_lock.lock();
  fibres.clear();

  for (unsigned i = 0; i < 2; ++i)
    {
      std::memset(_area[i], 0, Area_size);
      tasks[i] = new (_task_mem[i]) Task(Thread_host::quota());
      _ku[i].reset(new Ku_mem{ nullptr, Area_user, _area[i], Area_size });
      tasks[i]->push_ku_mem(_ku[i].get());
      _utcbs[i] = 0;
    }

  kernel_thread = make_thread(0, 0);
  rq().enqueue(kernel_thread->sched(), false);
  Context::kernel_context.cpu(0) = kernel_thread;
  host_current_context = kernel_thread;
}

void Ipc_fixture::TearDown()
{
  host_current_context = nullptr;
  cpu_lock.clear();
  fibres.clear();
  // The next SetUp makes them again in the same memory.
  for (Task *t : tasks)
    Thread_host::leave_registry(t);
}

Thread *Ipc_fixture::make_thread(unsigned prio, unsigned task)
{
  _blocks.emplace_back(new Block);
  Block *b = _blocks.back().get();
  std::memset(b->mem, 0, Context::Size);
  Thread *t = new (b->mem) Thread(Thread_host::quota());
  t->set_home_cpu(0);
  t->own_sched()->set_prio(prio);
  EXPECT_TRUE(t->bind(tasks[task], Area_user + Thread::Utcb_size * _utcbs[task]++));
  t->state_change(0, Thread_ready);
  fibres[t] = &b->fibre;
  return t;
}

void Ipc_fixture::init_page_info()
{
  static bool const made = (Page_info::init(), true);
  (void)made;
}

void Ipc_fixture::init_gates()
{
  static bool const made = (Ipc_gate::init_slab(), switch_lock_help_init(), init_page_info(), true);
  (void)made;
}

Thread *Ipc_fixture::spawn(unsigned prio, std::function<void(Thread *)> body, unsigned task)
{
  Thread *t = make_thread(prio, task);
  Fibre *fb = fibres[t];
  fb->body = body ? std::move(body) : [](Thread *) {};
  fb->stack.resize(Fibre_stack);
  getcontext(&fb->uc);
  fb->uc.uc_stack.ss_sp = fb->stack.data();
  fb->uc.uc_stack.ss_size = Fibre_stack;
  fb->uc.uc_link = nullptr;
  Address const a = reinterpret_cast<Address>(t);
  makecontext(&fb->uc, reinterpret_cast<void (*)()>(fibre_entry), 2, unsigned(a & 0xffffffff),
              unsigned(Unsigned64(a) >> 32));
  rq().enqueue(t->sched(), false);
  return t;
}

void Ipc_fixture::run()
{
  kernel_thread->schedule();
}

void Ipc_fixture::advance(Unsigned64 us)
{
  fake_clock_us += us;
  Timeout_queue::timeout_queue.cpu(0).do_timeouts(fake_clock_us);
  run();
}

void Ipc_fixture::ipc(Thread *t, Mword tag, Mword label, Thread *partner, bool have_receive,
                      Sender *rcv_partner, Mword timeouts, Unsigned8 rights, Ipc_result *out)
{
  Mword *f = t->entry_frame()->r;
  f[0] = tag;
  f[3] = timeouts;
  f[4] = label;
  t->set_ipc_error(0);
  t->ipc_send_receive(tag, label, partner, have_receive, rcv_partner, timeouts, f, rights);
  out->tag = f[0];
  out->label = f[4];
  out->error = t->ipc_error();
  out->done = true;
}

void Ipc_fixture::reply_and_wait(Thread *t, Mword tag, Mword timeouts, Ipc_result *out)
{
  Unsigned8 rights;
  Thread *caller = t->take_reply_cap(&rights);
  if (!caller)
    {
      out->tag = Q7_MSGTAG_ERROR;
      out->error = 4;
      out->done = true;
      return;
    }
  ipc(t, tag, 0, caller, true, nullptr, timeouts, rights, out);
}
