#pragma once
// The root task's served objects: their capability slots, their gates
// from the kernel factory, and the deletion interrupt after which every
// object whose gate is gone is destroyed.

#include "q7/re/util/bitmap_cap_alloc.h"
#include "q7/re/util/object_registry.h"
#include "server_object.h"

namespace Kiv {

class Object_pool : public Q7::Ipc_svr::Server_iface, public Q7::Epiface
{
public:
  enum : q7_umword_t
  {
    Rcv_slot = 0x100000,         // the loop's fixed receive slot
    Unmap_everywhere = 0x80000002,
    Unmap_and_delete = 0xc0000002,
  };

  // Objects are bound to thread; the deletion interrupt comes with
  // make_deletion_irq.
  Object_pool(Vorq::Util::Cap_alloc *slots, Q7::Cap thread) : _slots(slots), _thread(thread) {}

  // A fresh gate for o in a new slot; Q7::Out_of_memory without a slot
  // or when the factory makes no gate.
  Q7::Cap register_object(Server_object *o);

  // The deletion interrupt: destroys the objects whose gates are gone.
  q7_msgtag_t dispatch(q7_msgtag_t, q7_umword_t, q7_utcb *u) override { return handle_deletion_irq(u); }
  q7_msgtag_t handle_deletion_irq(q7_utcb *u);

  long alloc_buffer_demand(Q7::Type_info::Demand_t const &d) override;
  Q7::Cap get_rcv_cap(int index) const override;
  long realloc_rcv_cap(int) override { return -12; }
  long add_timeout(Q7::Ipc_svr::Timeout *, uint64_t) override { return -19; }
  long remove_timeout(Q7::Ipc_svr::Timeout *) override { return -19; }

  Vorq::Util::Cap_alloc *slots() const { return _slots; }
  Q7::Cap thread() const { return _thread; }
  Server_object *first() const { return _head; }
  Q7::Epiface *null_handler() { return &_null; }

  // Makes the deletion interrupt, bound to the thread with the pool as its
  // object and registered as the thread's; the text of what failed, or null.
  char const *make_deletion_irq(q7_utcb *u);

private:
  friend class Server_object;

  Server_object *_head = nullptr;
  Vorq::Util::Cap_alloc *_slots;
  Q7::Cap _thread;
  Vorq::Util::Object_registry::Null_handler _null;
};

// Whether the kernel still has an object in the own task's slot c.
bool cap_valid(Q7::Cap c, q7_utcb *u);

}
