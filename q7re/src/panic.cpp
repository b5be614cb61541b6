// The fatal-error exit: a last line on the kernel log, one exception message
// to the thread's exception handler, then a wait that never ends. The
// exception is raised once only: a handler that answers it would otherwise
// keep two threads bouncing the same exception for ever.

#include "q7/panic.h"

#include <cstring>

#include "q7/ipc.h"
#include "q7/log.h"
#include "q7/sleep.h"
#include "q7/thread_proto.h"

namespace {

void raise_exception(q7_utcb *u)
{
  u->mr[0] = Q7_THREAD_OP_EX_REGS | Q7_THREAD_EX_REGS_EXCEPTION;
  u->mr[1] = q7_umword_t(Q7_THREAD_KEEP);
  u->mr[2] = q7_umword_t(Q7_THREAD_KEEP);
  Q7::invoke(Q7_SEL_CALL_SELF, q7_msgtag(Q7_PROTO_THREAD, 3, 0, 0), Q7_TIMEOUT_NEVER, u);
}

}

extern "C" void vorq_panic(char const *message)
{
  size_t n = strlen(message);
  q7_log_write(Q7_KERNEL_LOG_CAP, message, n < Q7_LOG_CHUNK ? n : size_t(Q7_LOG_CHUNK));
  raise_exception(q7_current_utcb());
  q7_block_forever();
}
