/*
 * Passes map and unmap requests to the memory or the capability code, by flexpage type and task
 * permissions. A map reaches at most one side, an unmap possibly both.
 */
#include "kern/map_fpage.h"

#include "kern/map_mem.h"
#include "kern/map_util-obj.h"
#include "kern/space.h"

namespace {

enum : Mword { Result_byte = 0xff };

// A window (or an unmap flexpage) that covers kind.
bool covers(q7_fpage w, q7_fpage::Type kind) { return w.type() == kind || w.is_whole_space(); }

}

Mword map_fpage(Space *from, q7_fpage f, Space *to, q7_fpage w, Map_control c, Reap_list *reap)
{
  // Only permissions both tasks hold survive: if one lacks Perm_obj, a capability send returns
  // Map_done with nothing mapped.
  Unsigned8 const k = Unsigned8(to->task_perms() & from->task_perms());
  switch (f.type())
    {
    case q7_fpage::Memory:
      if (covers(w, q7_fpage::Memory) && (k & Space::Perm_mem))
        return map_mem_fpage(from, f, to, w, c);
      return Map_done;
    case q7_fpage::Obj:
      if (covers(w, q7_fpage::Obj) && (k & Space::Perm_obj))
        return map_obj_fpage(from->obj_space(), f, to->obj_space(), w, c, reap);
      return Map_done;
    default:
      // Special and I/O flexpages map nothing.
      return Map_done;
    }
}

Mword unmap_fpage(Space *space, q7_fpage f, Mword ctl, Reap_list *reap)
{
  Mword r = 0;
  if ((space->task_perms() & Space::Perm_obj) && covers(f, q7_fpage::Obj))
    r = unmap_obj_fpage(space->obj_space(), f, ctl, reap) & Result_byte;
  // Tested apart from the capabilities: a task without Perm_obj still has its memory revoked, with
  // r still 0 here.
  if ((space->task_perms() & Space::Perm_mem) && covers(f, q7_fpage::Memory))
    r |= unmap_mem_fpage(space, f, ctl);
  return r & Result_byte;
}
