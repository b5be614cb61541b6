#include "kern/factory.h"

#include "kern/cpu_lock.h"
#include "kern/kmem_slab.h"
#include "kern/kobject_serve.h"
#include "kern/kobject_reply.h"
#include "kern/map_util-obj.h"
#include "kern/panic.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/ipc_error.h"
#include "q7/msgtag.h"
#include "q7/protocols.h"
#include "types/placement_new.h"
#include "types/static_object.h"

namespace {

Kobject_type_desc::Base const factory_bases[] = { { &Kobject::type_desc, sizeof(Ram_quota) } };

Static_object<Factory> root_factory;
Static_object<Kmem_slab> factory_slab;
Factory_create factory_table[Factory::Table_size];

enum : Mword
{
  Right_create = 0x2,
  Obj_item_received = 0x38,   // the received-item word of a capability
  Error_word = 0x1ec / sizeof(Mword),
  // The receive buffers: BR0 at UTCB word 64 picks the first buffer item.
  Br0 = 0x100 / sizeof(Mword),
  Buf_index_shift = 10,
  Buf_index_mask = 0x1f,
  Buf_item = 0x8,             // the word names a buffer item
  Buf_one_word = 0x2,         // the buffer word is the flexpage itself
  Buf_task_word = 0x1,        // a task selector word follows
  Obj_fpage_type = 0x30,
  Fpage_index_shift = 12,
};

// The slot named by the caller's first receive buffer, false when the
// buffer is missing or no capability buffer.
bool receive_slot(Mword const *utcb, Mword *index)
{
  Mword const at = Br0 + 1 + ((utcb[Br0] >> Buf_index_shift) & Buf_index_mask);
  if (at >= Error_word)
    return false;
  Mword const w = utcb[at];
  if (!w || !(w & Buf_item))
    return false;

  // The buffer's words that must lie below the error word.
  Mword fpage;
  Mword last = at + ((w & Buf_task_word) ? 1 : 0);
  if (w & Buf_one_word)
    fpage = (w & ~Mword(0xfff)) | Obj_fpage_type;
  else
    {
      ++last;
      if (at + 1 >= Error_word)
        return false;
      fpage = utcb[at + 1];
    }
  if (last >= Error_word || (fpage & Obj_fpage_type) != Obj_fpage_type)
    return false;
  *index = fpage >> Fpage_index_shift;
  return true;
}

}

Kobject_type_desc const Factory::type_desc = { factory_bases, 1, sizeof(Factory) };

Factory *Factory::root() { return root_factory.get(); }

void Factory::init_root()
{
  Factory *f = root_factory.construct(nullptr, 0);
  Ram_quota::init_root(f);
}

void Factory::register_type(Signed32 label, Factory_create fn)
{
  if (label > 0 || label <= -Signed32(Table_size))
    panic("error: registering factory for invalid protocol/label: %ld\n", long(label));
  if (factory_table[-label])
    panic("error: factory for protocol/label %ld already registered: %p\n", long(label),
          reinterpret_cast<void *>(factory_table[-label]));
  factory_table[-label] = fn;
}

void Factory::operator delete(void *p) { factory_slab->free(p); }

Factory::~Factory()
{
  TRACE_POINT(fa_del);
  if (Ram_quota *const p = parent())
    p->free(limit() + sizeof(Factory));
}

void Factory::destroy(Reap_list *reap)
{
  Kobject::destroy(reap);
  mark_dead();
}

// A create without a receive phase creates nothing, and no reply is
// stored; without the send bit the caller only goes to its receive phase.
void Factory::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  using namespace Kobject_invocation;
  if (!(flags & Send))
    receive_phase(finish(flags, 0, &frame[0]), flags, frame);
  else if (flags & Receive)
    frame[0] = create(current_task(), rights, frame[0], utcb);
}

Mword Factory::create(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb)
{
  if (q7_msgtag_label(tag) != Q7_PROTO_FACTORY)
    return Kobject_reply::error(Kobject_reply::No_protocol);
  if (!(rights & Right_create))
    return Kobject_reply::error(Kobject_reply::No_right);
  if (!q7_msgtag_words(tag))
    return Kobject_reply::error(Kobject_reply::Msg_too_short);
  Mword index;
  if (!receive_slot(utcb, &index))
    {
      utcb[Error_word] = Q7_IPC_REOVERFLOW;
      return Q7_MSGTAG_ERROR;
    }

  // Until the creation has charged what it makes, nothing else keeps the
  // factory: with interrupts enabled its deletion could run to the end.
  if (!hold())
    return Kobject_reply::tag(-12, 0);
  Cpu_unlock_guard irqs;
  int err = 19;
  Mword reply_words = 0;
  Signed32 const label = Signed32(utcb[0]);
  Kobject_iface *o = nullptr;
  if (label <= 0 && label > -Signed32(Table_size) && factory_table[-label])
    o = factory_table[-label](this, caller, tag, utcb, utcb, &err, &reply_words);
  release_hold();
  if (!o)
    return Kobject_reply::tag(-err, 0);

  utcb[reply_words] = Obj_item_received;
  TRACE_POINT(kobj_new, r->set_word(New_protocol, label); r->set_word(New_cap, index);
              r->set_word(New_factory, Address(this)); r->set_word(New_ram, limit());
              r->set_word(New_object, Address(o)));
  return install_cap(o, index, caller, utcb, reply_words);
}

Mword Factory::install_cap(Kobject_iface *o, Mword index, Task *caller, Mword *utcb,
                           Mword reply_words)
{
  Task_ref hold(caller);
  Reap_list reap;
  Mword const installed = q7_msgtag(0, reply_words, 1, 0);
  Mword reply = installed;
  {
    Switch_lock_guard lock(caller->existence_lock);
    if (lock.status() == Switch_lock::Invalid)
      {
        utcb[Error_word] = Q7_IPC_REOVERFLOW;
        reply = Q7_MSGTAG_ERROR;
      }
    else if (!map_obj_initially(o, caller->obj_space(), index, &reap))
      reply = Kobject_reply::error(Kobject_reply::No_memory);
    // An object no slot took goes the way of one whose last capability
    // went, through its own teardown: a plain delete would skip it, and
    // the destructor of an IRQ sender insists that it ran.
    if (reply != installed)
      o->initiate_deletion(&reap);
  }
  reap.process();
  return reply;
}

void Factory::init_slab()
{
  factory_slab.construct(sizeof(Factory), alignof(Factory), "Factory");
}

Kobject_iface *create_factory(Ram_quota *quota, Task *, Mword tag, Mword *utcb, Mword *, int *err,
                              Mword *)
{
  enum : Mword { Words = 3, Limit = 2 };
  if (q7_msgtag_words(tag) < Words)
    {
      *err = 1001;
      return nullptr;
    }
  if (q7_msgtag_words(tag) > Words || q7_msgtag_items(tag))
    {
      *err = 1002;
      return nullptr;
    }

  *err = 12;
  Mword const limit = utcb[Limit];
  if (!limit || limit > Factory::Max_limit)
    return nullptr;
  Smword const cost = Smword(limit + sizeof(Factory));
  if (!quota->alloc(cost))
    return nullptr;
  void *const m = factory_slab->alloc();
  if (!m)
    {
      quota->free(cost);
      return nullptr;
    }
  return static_cast<Kobject *>(new (m) Factory(quota, limit));
}
