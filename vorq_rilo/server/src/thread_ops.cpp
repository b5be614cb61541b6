/*
 * Builds requests to the kernel in the calling thread's own UTCB: message words go into mr, the
 * receive slot into br, and the tag tells how many words and items to send. The calls that answer
 * a result hand the reply's tag and the same UTCB to code(), so nothing else may use that UTCB
 * between filling it and reading the result.
 */
#include "thread_ops.h"

#include <cstring>

#include "q7/kernel_stubs.h"
#include "q7/protocols.h"
#include "q7/thread_proto.h"

namespace Rilo {

namespace {

enum : q7_umword_t
{
  Thread_kind = q7_umword_t(Q7_PROTO_THREAD),
  Control_bind_handlers = 0x01210000,
  Control_words = 6,
  Task_cap = 0x1000,
  Full_rights = 0x37,
  Image_op = 0x107,
  Image_name_byte = 8,
  Image_name_limit = 236,
};

long code(q7_msgtag_t tag, q7_utcb const *u)
{
  long const r = Q7::result_code(tag, u);
  // Positive results are flattened to 0, so a caller need only test for non-zero.
  return r < 0 ? r : 0;
}

}

long create_thread(Q7::Cap factory, Q7::Cap slot)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Thread_kind;
  u->br[0] = 0;
  u->br[1] = slot.cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  return code(Q7::call(factory, q7_msgtag(Q7_PROTO_FACTORY, 1, 0, 0), u).tag, u);
}

long setup_thread(Q7::Cap thread, Q7::Cap handler, q7_umword_t utcb)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Control_bind_handlers;
  u->mr[1] = handler.cap();
  u->mr[2] = handler.cap();
  u->mr[3] = 0;
  u->mr[4] = 0;
  u->mr[5] = utcb;
  // The item follows the message words directly, so it starts at mr[Control_words].
  u->mr[6] = Q7_ITEM_MAP;
  u->mr[7] = Task_cap | Full_rights;
  u->br[0] = 0;
  return code(Q7::call(thread, q7_msgtag(Q7_PROTO_THREAD, Control_words, 1, 0), u).tag, u);
}

long run_thread(Q7::Cap scheduler, Q7::Cap thread, q7_umword_t prio)
{
  q7_sched_param const p = { 0xff000000, 1, prio, 0 };
  q7_utcb *u = q7_current_utcb();
  return code(q7_scheduler_run_thread(scheduler.cap(), thread.cap(), &p, u), u);
}

long ex_regs(Q7::Cap thread, q7_umword_t ip, q7_umword_t sp, q7_umword_t flags)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Q7_THREAD_OP_EX_REGS | flags;
  u->mr[1] = ip;
  u->mr[2] = sp;
  return code(Q7::call(thread, q7_msgtag(Q7_PROTO_THREAD, 3, 0, 0), u).tag, u);
}

void set_debug_name(Q7::Cap object, char const *name)
{
  q7_debugger_set_object_name(object.cap(), name, q7_current_utcb());
}

void add_debug_image(q7_umword_t base, char const *binary)
{
  char const *slash = std::strrchr(binary, '/');
  char const *name = slash ? slash + 1 : binary;
  std::size_t const len = std::strlen(name);
  if (len >= Image_name_limit)
    return;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Image_op;
  u->mr[1] = base;
  std::memcpy(reinterpret_cast<char *>(u->mr) + Image_name_byte, name, len + 1);
  // Two words precede the name, and its len + 1 bytes take len / 4 + 1 more: a name of 5
  // characters gives 4 words, with the item in mr[4] and mr[5]. The longest name let through, 235
  // characters, gives 61 and the item ends at mr[62].
  unsigned const words = unsigned(len / 4 + 3);
  u->mr[words] = Q7_ITEM_MAP;
  u->mr[words + 1] = Task_cap | Full_rights;
  Q7::call(Q7::Cap(Q7_DEBUGGER_CAP), q7_msgtag(Q7_PROTO_DEBUGGER, words, 1, 0), u);
}

}
