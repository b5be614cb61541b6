// Unmapping through the task protocol.

#include "q7/task_proto.h"

namespace Q7 {

// Sends one three-word request built in u and returns the reply's result code.
long task_unmap(Cap task, q7_umword_t flags, q7_umword_t fpage, q7_utcb *u)
{
  u->mr[0] = Q7_TASK_OP_UNMAP;
  u->mr[1] = flags;
  u->mr[2] = fpage;
  return result_code(call(task, q7_msgtag(Q7_PROTO_TASK, 3, 0, 0), u).tag, u);
}

}
