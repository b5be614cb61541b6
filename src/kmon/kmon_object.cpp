/*
 * Keeps the single debugger object in static storage, registers it under C_jdb, and passes
 * invocations through Kobject_invocation::serve to request() together with the calling thread's
 * task.
 */
#include "kmon/kmon_object.h"

#include <stdio.h>

#include "kern/initial_kobjects.h"
#include "kern/kobject_serve.h"
#include "kern/task.h"
#include "types/static_object.h"

namespace {

Static_object<Kmon_object> the_object;

Kobject_type_desc::Base const bases[] = { { &Kobject::type_desc, 0 } };

}

Kobject_type_desc const Kmon_object::type_desc = { bases, 1, sizeof(Kmon_object) };

void Kmon_object::init() { Initial_kobjects::register_obj(the_object.construct(), C_jdb); }

void Kmon_object::operator delete(void *)
{
  puts("WARNING: tried to delete the kernel debugger object.\n         The system is now useless");
}

void Kmon_object::invoke(Unsigned8 flags, Unsigned8, Mword *frame, Mword *utcb)
{
  Task *const caller = current_task();
  // The lambda reads frame[0], the tag, only when serve calls it, not here.
  Kobject_invocation::serve(flags, frame, utcb,
                            [&](Mword *out) { return request(caller, frame[0], utcb, out); });
}
