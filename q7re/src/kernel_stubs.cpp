// Scheduler and debugger stubs: they hand back tags, not codes.

#include "q7/kernel_stubs.h"

#include <cstring>

#include "msg_words.h"
#include "q7/protocols.h"

namespace {

enum : q7_umword_t
{
  Op_run_thread = 1,
  Op_set_object_name = 0x100,   // group 1, operation 0
  Name_byte = 4,
  Object_item_rights = 0x37,
};

q7_msgtag_t label_tag(long label)
{
  return q7_msgtag(int(label), 0, 0, 0);
}

// Error bit: as it came; negative label: the label alone; too many items:
// -1001; else the result tag.
q7_msgtag_t kernel_reply(q7_msgtag_t r)
{
  if (q7_msgtag_has_error(r))
    return r;
  if (q7_msgtag_label(r) < 0)
    return r & ~q7_msgtag_t(0xffff);
  if (q7_msgtag_items(r) >= Q7_ITEM_MAX_REPLY)
    return label_tag(Q7::Err_msg_too_short);
  return r;
}

}

extern "C" q7_msgtag_t q7_scheduler_run_thread(q7_umword_t scheduler, q7_umword_t thread,
                                               q7_sched_param const *p, q7_utcb *u)
{
  Q7::Cap t(thread);
  if (!t.is_valid())
    return label_tag(Q7::Err_missing_arg);
  u->mr[0] = Op_run_thread;
  u->mr[1] = p->cpu_set;
  u->mr[2] = p->cpu_map;
  u->mr[3] = p->prio;
  u->mr[4] = p->quantum;
  Vorq::put_cap_item(u, 5, t);
  Vorq::no_receive_items(u);
  return kernel_reply(
    Q7::call(Q7::Cap(scheduler), q7_msgtag(Q7_PROTO_SCHEDULER, 5, 1, 0), u).tag);
}

// The name with its zero from byte 4, the object as the item behind it.
extern "C" q7_msgtag_t q7_debugger_set_object_name(q7_umword_t object, char const *name,
                                                   q7_utcb *u)
{
  Q7::Cap o(object);
  if (!o.is_valid())
    return label_tag(-22);
  size_t len = strlen(name);
  if (len > Q7_DEBUGGER_NAME_MAX)
    return label_tag(Q7::Err_msg_too_long);
  unsigned words = unsigned(len / 4 + 2);
  u->mr[0] = Op_set_object_name;
  memcpy(reinterpret_cast<char *>(u->mr) + Name_byte, name, len + 1);
  u->mr[words] = Q7_ITEM_MAP;
  u->mr[words + 1] = (object & Q7_FPAGE_BASE_MASK) | Object_item_rights;
  Vorq::no_receive_items(u);
  return Q7::call(Q7::Cap(Q7_DEBUGGER_CAP), q7_msgtag(Q7_PROTO_DEBUGGER, words, 1, 0), u).tag;
}
