/*
 * Acts as the parent of a started program and owns its region map, thread and task. The
 * constructor builds and registers the map; dispatch then waits for the program's exit signal,
 * reports it and deletes the object. The destructor gives back whatever is left.
 */
#include "app_task.h"
#include "error_codes.h"

#include <typeinfo>

#include "allocator.h"
#include "charged_new.h"
#include "kernel_ops.h"
#include "object_pool.h"
#include "parent_signal.h"
#include "q7/out_stream.h"
#include "q7/protocols.h"
#include "q7/task_proto.h"
#include "region_map.h"
#include "startup_mark.h"

namespace Vorq {
// The interface the parent speaks, as the meta protocol names it.
struct Parent
{};
}

namespace Kiv {

namespace {

Q7::Type_info const parent_type = { &typeid(Vorq::Parent), nullptr, 0, Parent_protocol };

}

App_task::App_task(Object_pool *pool, Allocator *alloc, Addr lower, Addr upper)
: Server_object(pool), _alloc(alloc)
{
  Region_map *rm = new_charged<Region_map>(&alloc->memory(), pool, &alloc->memory(), lower, upper,
                                           alloc);
  // The weak reference is set before registration, so _rm can follow the map's life from the start
  // and does not keep it alive.
  rm->add_weak_ref(&_rm);
  try
    {
      pool->register_object(rm);
    }
  catch (...)
    {
      delete rm;
      throw;
    }
}

Region_map *App_task::rm() const
{
  return static_cast<Region_map *>(static_cast<Server_object *>(_rm.target));
}

q7_msgtag_t App_task::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  int const proto = q7_msgtag_label(tag);
  if (proto == Q7_PROTO_META)
    return Q7::handle_meta_request(parent_type, tag, u);
  if (proto != Parent_protocol)
    return answer(Err_unknown_proto);
  Parent_signal s;
  if (long e = read_parent_signal(tag, u, &s))
    return answer(e);
  // Only signal 0 means exit; others are acknowledged and ignored.
  if (s.number)
    return answer(0);
  program_exit_mark();
  report_exit(*Q7::out, this, s.value);
  // The hook is copied out because the member dies with this object, and it runs only after the
  // teardown.
  Exit_hook const hook = _exit_hook;
  delete this;
  if (hook)
    hook();
  return answer(Q7::Err_no_reply);
}

void App_task::release_slot(Q7::Cap c)
{
  Vorq::Util::Cap_alloc *slots = pool()->slots();
  // Capabilities from outside the pool's slots are left alone.
  if (c.is_valid() && slots->owns(c))
    slots->free(c, Q7::Cap(Q7_TASK_CAP), Object_pool::Unmap_and_delete);
}

App_task::~App_task()
{
  // The map may have gone before, with its last capability.
  if (Region_map *rm = this->rm())
    {
      rm->remove_weak_ref(&_rm);
      delete rm;
    }
  release_slot(_thread);
  release_slot(_task);
}

}
