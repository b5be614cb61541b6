#include "kern/kobject.h"

#include "kern/cpu_lock.h"
#include "kern/kobject_reply.h"
#include "kern/reap_list.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

namespace {

Kobject_type_desc::Base const iface_bases[] = { { &Kobject_root_iface, 0 } };
Kobject_type_desc::Base const kobject_bases[] = { { &Kobject_iface::type_desc, 0 } };

enum : Mword
{
  Control_dec_refcount = 0,  // opcode: lower cap_ref_count by word 1
};

}

Kobject_type_desc const Kobject_iface::type_desc = { iface_bases, 1, sizeof(Kobject_iface) };
Kobject_type_desc const Kobject::type_desc = { kobject_bases, 1, sizeof(Kobject) };

void Kobject::initiate_deletion(Reap_list *reap)
{
  Cpu_lock_guard guard;
  existence_lock.invalidate();
  reap->append(this);
}

void Kobject::destroy(Reap_list *)
{
  TRACE_POINT(kobj_destroy, tbuf_record_object(r, this));
  existence_lock.wait_free();
}

Kobject::~Kobject()
{
  TRACE_POINT(kobj_del_generic, tbuf_record_generic_delete(r, this));
  Kobject_registry::remove(this);
  while (debug_extensions)
    delete debug_extensions;
}

Mword Kobject::handle_control(Kobject *o, Mword tag, Mword const *mr, Mword *out)
{
  if (mr[0] != Control_dec_refcount)
    return Kobject_reply::error(Kobject_reply::No_opcode);
  if (Kobject_reply::words(tag) < 2)
    return Kobject_reply::error(Kobject_reply::Invalid);

  Switch_lock_guard guard(o->mapping_lock);
  // The count decides, when a counted capability goes, whether it was the
  // last one, which takes every capability of the object with it: a
  // positive count stays at one at least, so that the unmap of one
  // counted capability among others leaves the others.
  Mword const dec = mr[1];
  if (dec && dec >= Mword(o->cap_ref_count))
    return Kobject_reply::error(Kobject_reply::Invalid);

  o->cap_ref_count -= Signed32(dec);
  out[0] = Mword(o->cap_ref_count);
  return Kobject_reply::tag(0, 1);
}
