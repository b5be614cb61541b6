// The signal test's backtrace service: a kernel thread the program makes
// itself (the factory, a UTCB of the environment's, its region map as
// pager), serving one backtrace request on a gate of its own. It answers
// at once, as the real service does, since the loader is blocked in the
// request and alone serves the reads that follow; then it reads the
// faulting stack through the loader's remote access and ends the task
// with 68. It prints through the kernel log only: it has no thread
// pointer of the C library's.

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "bt_service.h"
#include "q7/dbg_events.h"
#include "q7/exc_regs.h"
#include "q7/ipc.h"
#include "q7/kernel_stubs.h"
#include "q7/log.h"
#include "q7/protocols.h"
#include "q7/re/program_env.h"
#include "q7/thread_proto.h"

namespace {

enum : q7_umword_t
{
  Thread_kind = q7_umword_t(Q7_PROTO_THREAD),
  Control_bind_handlers = 0x01210000,
  Task_cap = 0x1000,
  Full_rights = 0x37,
  Utcb_size = 0x200,
  Service_priority = 3,
  Gate_label = 0x5e0,
  Page_mask = 0xfff,
};

using Req = Vorq::Dbg_events;
using Ra = Vorq::Remote_access;

alignas(8) unsigned char service_stack[8192];
Q7::Cap received[2];

Vorq::Env *env()
{
  return const_cast<Vorq::Env *>(vorq_program_env());
}

Q7::Cap new_slot()
{
  return Q7::Cap(env()->first_free_cap++ << 12);
}

void say(char const *text)
{
  q7_log_write(Q7_KERNEL_LOG_CAP, text, std::strlen(text));
}

char *hex(char *at, unsigned long v)
{
  *at++ = '0';
  *at++ = 'x';
  for (int shift = 28; shift >= 0; shift -= 4)
    *at++ = "0123456789abcdef"[(v >> shift) & 0xf];
  return at;
}

// "bt_service: <what> <a> <b> <c>\n"
void report(char const *what, unsigned long a, unsigned long b, unsigned long c)
{
  char line[96] = "bt_service: ";
  char *at = line + std::strlen(line);
  std::strcpy(at, what);
  at += std::strlen(what);
  for (unsigned long v : { a, b, c }) {
    *at++ = ' ';
    at = hex(at, v);
  }
  *at++ = '\n';
  *at = 0;
  say(line);
}

long read_remote(q7_umword_t address, unsigned width, q7_umword_t *low, q7_umword_t *high)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Ra::Op_read;
  u->mr[1] = address;
  u->mr[2] = width;
  q7_msgtag_t const tag = Q7::call(received[0], q7_msgtag(Ra::Protocol, 3, 0, 0), u).tag;
  long const r = Q7::reply_code(tag, u, 2);
  *low = u->mr[0];
  *high = u->mr[1];
  return r;
}

[[noreturn]] void serve()
{
  q7_utcb *u = q7_current_utcb();
  u->br[0] = 0;
  u->br[1] = received[0].cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = received[1].cap() | Q7_ITEM_RCV_CAP;
  u->br[3] = 0;
  q7_ipc_result const in = Q7::invoke(Q7_SEL_OPEN_WAIT, 0, Q7_TIMEOUT_NEVER, u);
  q7_exc_regs state;
  std::memcpy(&state, &u->mr[Req::State_word], sizeof state);
  unsigned const words = q7_msgtag_words(in.tag), items = q7_msgtag_items(in.tag);
  q7_umword_t const op = u->mr[0];
  q7_umword_t const item_kinds = (u->mr[words] & 0x3e) | (u->mr[words + 2] & 0x3e) << 8;
  // Answered before any read: the loader waits for this.
  Q7::invoke(Q7_SEL_REPLY, q7_msgtag(0, 0, 0, 0), Q7_TIMEOUT_NEVER, u);
  report("request words items op", words, items, op);
  report("pc sp items", state.ip, state.sp, item_kinds);
  for (unsigned width = 0; width < 4; ++width) {
    q7_umword_t low, high;
    long const r = read_remote(state.sp, width, &low, &high);
    report("read width", width, q7_umword_t(r), low);
    if (width == 3)
      report("read high", width, q7_umword_t(r), high);
  }
  q7_umword_t low, high;
  report("read across a page", (state.sp & ~q7_umword_t(Page_mask)) - 2,
         q7_umword_t(read_remote((state.sp & ~q7_umword_t(Page_mask)) - 2, 2, &low, &high)), low);
  report("read bad width", 4, q7_umword_t(read_remote(state.sp, 4, &low, &high)), 0);
  report("read in no region", 0x1000, q7_umword_t(read_remote(0x1000, 0, &low, &high)), 0);
  u->mr[0] = Ra::Op_exit;
  u->mr[1] = 68;
  Q7::send(received[0], q7_msgtag(Ra::Protocol, 2, 0, 0), u);
  for (;;)
    Q7::invoke(Q7_SEL_RECV_NOBODY, 0, Q7_TIMEOUT_NEVER, u);
}

long code(q7_msgtag_t tag, q7_utcb const *u)
{
  long const r = Q7::result_code(tag, u);
  return r < 0 ? r : 0;
}

long create(q7_utcb *u, Q7::Cap slot, unsigned words, unsigned items)
{
  u->br[0] = 0;
  u->br[1] = slot.cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  return code(Q7::call(Q7::Cap(env()->factory), q7_msgtag(Q7_PROTO_FACTORY, words, items, 0), u).tag, u);
}

}

extern "C" int start_backtrace_service(void)
{
  Vorq::Env *e = env();
  if (!e)
    return 1;
  q7_utcb *u = q7_current_utcb();
  Q7::Cap const thread = new_slot(), gate = new_slot();
  received[0] = new_slot();
  received[1] = new_slot();
  u->mr[0] = Thread_kind;
  if (create(u, thread, 1, 0))
    return 2;
  q7_umword_t const utcb = e->first_free_utcb;
  e->first_free_utcb += Utcb_size;
  u->mr[0] = Control_bind_handlers;
  u->mr[1] = e->rm;
  u->mr[2] = e->rm;
  u->mr[3] = 0;
  u->mr[4] = 0;
  u->mr[5] = utcb;
  u->mr[6] = Q7_ITEM_MAP;
  u->mr[7] = Task_cap | Full_rights;
  u->br[0] = 0;
  if (code(Q7::call(thread, q7_msgtag(Q7_PROTO_THREAD, 6, 1, 0), u).tag, u))
    return 3;
  u->mr[0] = Q7_FACTORY_GATE;
  u->mr[1] = Q7_FACTORY_ARG_WORD;
  u->mr[2] = Gate_label;
  u->mr[3] = Q7_ITEM_MAP;
  u->mr[4] = (thread.cap() & Q7_FPAGE_BASE_MASK) | Full_rights;
  if (create(u, gate, 3, 1))
    return 4;
  // Its stack is touched now: the loader cannot serve a fault of the
  // service while it waits for the service's answer.
  std::memset(service_stack, 0, sizeof service_stack);
  u->mr[0] = Q7_THREAD_OP_EX_REGS;
  u->mr[1] = q7_umword_t(reinterpret_cast<std::uintptr_t>(&serve));
  u->mr[2] = q7_umword_t(reinterpret_cast<std::uintptr_t>(service_stack + sizeof service_stack));
  if (code(Q7::call(thread, q7_msgtag(Q7_PROTO_THREAD, 3, 0, 0), u).tag, u))
    return 5;
  q7_sched_param const p = { 0xff000000, 1, Service_priority, 0 };
  if (code(q7_scheduler_run_thread(e->scheduler, thread.cap(), &p, u), u))
    return 6;
  e->dbg_events = gate.cap();
  return 0;
}
