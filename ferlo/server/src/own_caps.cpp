/*
 * Unmaps the capability before freeing its slot, so that the slot is not handed out still
 * occupied.
 */
#include "own_caps.h"

#include "q7/cap_alloc.h"

namespace {

enum : unsigned { All_rights = 0xf };

}

void give_up_cap(Q7::Cap c, q7_utcb *u)
{
  Q7::task_unmap(Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF, q7_obj_fpage(c.cap(), All_rights), u);
  Vorq::cap_alloc->free(c, Q7::Cap(), 0);
}
