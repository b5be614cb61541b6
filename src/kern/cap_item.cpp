#include "kern/cap_item.h"

#include "kern/fpage.h"
#include "kern/kobject_reply.h"
#include "kern/task.h"
#include "q7/ipc_error.h"
#include "q7/msgtag.h"

namespace Cap_item {

Mword invalid_tag() { return Kobject_reply::error(Kobject_reply::Invalid); }

Mword lookup(Task *caller, Mword tag, Mword *utcb, Kobject_iface **obj, Unsigned8 *rights)
{
  Mword const at = q7_msgtag_words(tag);
  // Both words of the item lie in the message registers.
  if (!q7_msgtag_items(tag) || at + 1 >= Mr_count || !utcb[at])
    return invalid_tag();

  q7_fpage const f(utcb[at + 1]);
  if (f.type() != q7_fpage::Obj)
    {
      utcb[Utcb_error_word] = Q7_IPC_SEOVERFLOW;
      return Q7_MSGTAG_ERROR;
    }

  // An index beyond the table finds no slot.
  *obj = caller->obj_space()->lookup(f.base(), rights);
  return *obj ? 0 : invalid_tag();
}

}
