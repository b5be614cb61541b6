// The runtime's test program in the root task's place: it prints through
// the kernel log (by the C library and by the runtime's log writes), has
// the KIP from the root pager (root_task_kip.cpp), allocates from the C library's heap, sleeps with a relative and an absolute
// timeout, takes capability slots from a counting allocator, serves an
// object on a gate it has the factory make, and lets a second thread of
// its own task call it: a call and its reply, and a timeout the server
// arms and fires in its loop.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kern/test_debug_svc.h"
#include "q7/kernel_stubs.h"
#include "q7/kip_clock.h"
#include "q7/log.h"
#include "q7/protocols.h"
#include "q7/re/util/counting_cap_alloc.h"
#include "q7/re/util/registry_server.h"
#include "q7/sleep.h"
#include "q7/thread_proto.h"

namespace {

enum : q7_umword_t
{
  Factory_cap = 0x2000,
  Own_thread_cap = 0x3000,
  Pager_cap = 0x4000,
  Scheduler_cap = 0x7000,
  First_free_slot = 8,
  Client_utcb = 0xffff0200,     // the second UTCB of the initial UTCB page
  Ctl_pager = 0x10000,
  Ctl_bind = 0x200000,
  Task_item_rights = 0x37,
  Thread_run_rights = 0x4,
  Client_prio = 2,
  Stack_words = 1024,
  Receive_timeout = 0x3,        // error word: receive phase, kind timeout
  Sleep_us = 20000,
  Small_block = 100,
  Large_block = 160 * 1024,     // above the allocator's threshold for a mapping of its own
};

enum : long
{
  Bench_scenario = 45,          // the benchmark kernel's run (bench.py): time a round trip
  Proto_service = 0x51,
  Op_increment = 1,
  Op_arm = 2,
  Op_fired = 3,
  Timeout_after_us = 10000,
};

// Writes one line through the runtime's log write, without the C library:
// the client thread has no thread pointer of its own.
void log_line(char const *fmt, q7_umword_t a = 0, q7_umword_t b = 0, q7_umword_t c = 0)
{
  char line[120];
  int const n = snprintf(line, sizeof line, fmt, a, b, c);
  q7_log_write(Q7_KERNEL_LOG_CAP, line, n < 0 ? 0 : unsigned(n) < sizeof line ? n : sizeof line - 1);
}

// Sleeps until the clock reads at least until; true when only the timeout
// ended the wait.
bool sleep_until(uint64_t until, q7_utcb *u)
{
  unsigned const br = Q7_UTCB_ABS_TIMEOUT_BR(Q7_UTCB_ABS_TIMEOUT_INDEX);
  u->br[br] = q7_umword_t(until);
  u->br[br + 1] = q7_umword_t(until >> 32);
  q7_msgtag_t const r = Q7::invoke(Q7_SEL_RECV_NOBODY, 0, Q7_TIMEOUT_SND_ZERO_RCV_ABS, u).tag;
  return q7_msgtag_has_error(r) && (u->error & Q7_IPC_ERROR_MASK) == Receive_timeout;
}

void sleeps(q7_utcb *u)
{
  uint64_t const t0 = q7_kip_clock_us();
  q7_usleep(Sleep_us);
  uint64_t const t1 = q7_kip_clock_us();
  bool const timed_out = sleep_until(t1 + Sleep_us, u);
  uint64_t const t2 = q7_kip_clock_us();
  printf("q7re root: relative sleep long enough=%d, absolute sleep timed out=%d long enough=%d\n",
         t1 - t0 >= Sleep_us, timed_out, t2 - t1 >= Sleep_us);
}

unsigned char slot_counts[Vorq::Util::Counting_cap_alloc::Size];
long next_slot = First_free_slot;
Vorq::Util::Counting_cap_alloc slots(slot_counts, &next_slot);

q7_umword_t index_of(Q7::Cap c)
{
  return c.cap() >> Q7_CAP_SEL_INDEX_SHIFT;
}

// Two slots, the first back, and the next take finds it again.
void take_slots()
{
  Vorq::cap_alloc = &slots;
  Q7::Cap const a = slots.alloc();
  Q7::Cap const b = slots.alloc();
  slots.free(a, Q7::Cap(), 0);
  Q7::Cap const c = slots.alloc();
  printf("q7re root: slots %u %u, after a free %u\n", index_of(a), index_of(b), index_of(c));
  slots.free(b, Q7::Cap(), 0);
  slots.free(c, Q7::Cap(), 0);
}

bool filled(unsigned char const *p, size_t n, unsigned char v)
{
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v)
      return false;
  return true;
}

// Blocks from the break and from a mapping of their own, kept apart; the
// large one again after it went back.
void allocate()
{
  auto *small = static_cast<unsigned char *>(malloc(Small_block));
  auto *large = static_cast<unsigned char *>(calloc(1, Large_block));
  bool const got = small && large;
  bool const zeroed = large && filled(large, Large_block, 0);
  if (got) {
    memset(small, 0x11, Small_block);
    memset(large, 0x22, Large_block);
  }
  bool const apart = got && filled(small, Small_block, 0x11) && filled(large, Large_block, 0x22);
  free(large);
  large = static_cast<unsigned char *>(malloc(Large_block));
  printf("q7re root: heap blocks=%d zeroed=%d apart=%d large again=%d\n", got, zeroed, apart,
         large != nullptr);
  free(large);
  free(small);
}

struct Service_iface {};

// The served object: increments, and a timeout a caller arms and asks
// about later.
struct Service : Q7::Epiface, Q7::Ipc_svr::Timeout
{
  static Q7::Type_info const type;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u) override
  {
    if (q7_msgtag_label(tag) == Q7_PROTO_META)
      return Q7::handle_meta_request(type, tag, u);
    if (q7_msgtag_label(tag) != Proto_service)
      return q7_msgtag(-39, 0, 0, 0);
    switch (u->mr[0])
      {
      case Op_increment:
        u->mr[0] = u->mr[1] + 1;
        return q7_msgtag(0, 1, 0, 0);
      case Op_arm:
        armed_for = q7_kip_clock_us() + Timeout_after_us;
        return q7_msgtag(server_iface()->add_timeout(this, armed_for), 0, 0, 0);
      case Op_fired:
        u->mr[0] = fired;
        u->mr[1] = fired_at >= armed_for;
        return q7_msgtag(0, 2, 0, 0);
      default:
        return q7_msgtag(-38, 0, 0, 0);
      }
  }

  void on_expiry() override
  {
    ++fired;
    fired_at = q7_kip_clock_us();
    printf("q7re root: server timeout fired\n");
  }

  uint64_t armed_for = 0;
  uint64_t fired_at = 0;
  q7_umword_t fired = 0;
};

Q7::Type_info const Service::type = { &typeid(Service_iface), nullptr, 0, Proto_service };

// Written by the image tool.
__attribute__((section(".test_scenario"), used)) volatile q7_umword_t test_scenario;

Q7::Cap service_gate;
q7_umword_t client_stack[Stack_words] __attribute__((aligned(8)));

q7_msgtag_t request(q7_umword_t op, q7_umword_t arg, q7_utcb *u)
{
  u->mr[0] = op;
  u->mr[1] = arg;
  u->br[0] = 0;
  return Q7::call(service_gate, q7_msgtag(Proto_service, 2, 0, 0), u).tag;
}

// Benchmark kernels only: the instructions from the mark to the read.
void mark_instructions()
{
  asm volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
}

q7_umword_t read_instructions()
{
  register q7_umword_t r0 asm("r0");
  asm volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  return r0;
}

// A null call and its reply through the stub and the server loop, less
// the mark and the read themselves; warm, after the first call.
void time_round_trip(q7_utcb *u)
{
  mark_instructions();
  q7_umword_t const bare = read_instructions();
  mark_instructions();
  request(Op_increment, 0, u);
  q7_umword_t const with_call = read_instructions();
  log_line("bench: q7re_server_loop_round_trip_instructions %u\n", with_call - bare);
}

// The second thread: a client of the service through its gate.
extern "C" [[noreturn]] void client_main()
{
  q7_utcb *u = q7_current_utcb();
  q7_msgtag_t r = request(Op_increment, 41, u);
  log_line("q7re root: client call tag=%08x answer=%u\n", r, u->mr[0]);
  if (test_scenario == Bench_scenario)
    time_round_trip(u);
  r = request(Op_arm, 0, u);
  log_line("q7re root: client armed tag=%08x\n", r);
  q7_usleep(3 * Timeout_after_us);
  r = request(Op_fired, 0, u);
  log_line("q7re root: client asks tag=%08x fired=%u on time=%u\n", r, u->mr[0], u->mr[1]);
  log_line("q7re root: done\n");
  q7_block_forever();
}

// A thread of the own task with the root pager as its pager, started on
// client_main and run; 0 or the failing result.
long start_client(q7_utcb *u)
{
  Q7::Cap const t = Vorq::cap_alloc->alloc();
  u->mr[0] = q7_umword_t(Q7_PROTO_THREAD);
  u->br[0] = 0;
  u->br[1] = t.cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  if (long e = Q7::reply_failure(Q7::call(Q7::Cap(Factory_cap), q7_msgtag(Q7_PROTO_FACTORY, 1, 0, 0), u).tag, u))
    return e;

  u->mr[0] = Ctl_bind | Ctl_pager;
  u->mr[1] = Pager_cap;
  u->mr[2] = 0;
  u->mr[3] = 0;
  u->mr[4] = 0;
  u->mr[5] = Client_utcb;
  u->mr[6] = Q7_ITEM_MAP;
  u->mr[7] = q7_umword_t(Q7_TASK_CAP) | Task_item_rights;
  u->br[0] = 0;
  if (long e = Q7::reply_failure(Q7::call(t, q7_msgtag(Q7_PROTO_THREAD, 6, 1, 0), u).tag, u))
    return e;

  u->mr[0] = Q7_THREAD_OP_EX_REGS;
  u->mr[1] = reinterpret_cast<q7_umword_t>(client_main);
  u->mr[2] = reinterpret_cast<q7_umword_t>(client_stack + Stack_words);
  if (long e = Q7::reply_failure(Q7::call(t, q7_msgtag(Q7_PROTO_THREAD, 3, 0, 0), u).tag, u))
    return e;

  q7_sched_param const p = { 0, 1, Client_prio, 0 };
  q7_msgtag_t const r = q7_scheduler_run_thread(Scheduler_cap, t.cap() | Thread_run_rights, &p, u);
  return q7_msgtag_has_error(r) ? Q7::ipc_error_code(u) : q7_msgtag_label(r);
}

// The root task's environment: its initial slots, no named capabilities.
Vorq::Env root_task_env()
{
  Vorq::Env e{};
  e.log = Q7_KERNEL_LOG_CAP;
  e.main_thread = Own_thread_cap;
  e.factory = Factory_cap;
  e.scheduler = Scheduler_cap;
  e.first_free_cap = First_free_slot;
  return e;
}

Vorq::Env const env = root_task_env();
Vorq::Util::Registry_server<Vorq::Util::Br_manager_timeout_hooks> server(&env, 0);
Service service;

}

int main()
{
  q7_utcb *u = q7_current_utcb();
  printf("q7re root: hello through the C library\n");
  q7_log_write(Q7_KERNEL_LOG_CAP, "q7re root: hello through the log\n", 33);
  bool const kip = q7_kip_address != Q7_KIP_DEFAULT_ADDRESS;
  printf("q7re root: kip mapped=%d\n", kip);
  if (!kip)
    return 1;
  sleeps(u);
  take_slots();
  allocate();

  service_gate = server.registry()->register_object_new_gate(&service);
  printf("q7re root: gate valid=%d slot=%u\n", service_gate.is_valid(), index_of(service_gate));
  long const started = start_client(u);
  printf("q7re root: client started=%ld\n", started);
  if (!service_gate.is_valid() || started)
    return 1;
  server.loop(u);
}
