#pragma once
// The task object's protocol as the runtime sends it.

#include "q7/ipc.h"

enum
{
  Q7_PROTO_TASK = -11,
  Q7_TASK_OP_UNMAP = 1,
  Q7_TASK_CAP = 0x1000,             /* the program's own task */
};

#define Q7_UNMAP_SELF 0x80000000u   /* also in the invoked task itself */

namespace Q7 {

// Revokes what fpage names in task and the tasks that got it from there;
// answers the call's result code.
long task_unmap(Cap task, q7_umword_t flags, q7_umword_t fpage, q7_utcb *u);

// Empties capability slot cap of the program's own task.
inline void drop_own_cap(Cap cap, q7_utcb *u)
{
  task_unmap(Cap(Q7_TASK_CAP), Q7_UNMAP_SELF, q7_obj_fpage(cap.cap(), Q7_FPAGE_RWX), u);
}

}
