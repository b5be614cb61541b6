#pragma once
// Gives served objects their IPC gates: a named initial capability, an
// existing gate, a new gate from the factory, or an interrupt object.
// Results are capability values; an invalid one (bit 11 set) carries the
// failure, normally as a negative code.

#include "q7/re/env.h"
#include "q7/re/util/epiface.h"

namespace Q7 {

class Registry_iface
{
public:
  virtual ~Registry_iface() = default;
  virtual Cap register_object_by_name(Epiface *o, char const *name) = 0;
  virtual Cap register_object_new_gate(Epiface *o) = 0;
  virtual Cap register_irq_object(Epiface *o) = 0;
  virtual Cap register_object_on_gate(Epiface *o, Cap gate) = 0;
  virtual void unregister_object(Epiface *o, bool unmap) = 0;
};

}

namespace Vorq::Util {

class Object_registry : public Q7::Registry_iface
{
public:
  // Where messages to objects that are no longer registered end up.
  class Null_handler final : public Q7::Epiface
  {
  public:
    q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  };

  // Gates are bound to env's main thread and made by its factory; the
  // named capabilities come from its table.
  Object_registry(Env const *env, Q7::Ipc_svr::Server_iface *server);

  Q7::Cap register_object_by_name(Q7::Epiface *o, char const *name) override;
  Q7::Cap register_object_new_gate(Q7::Epiface *o) override;
  Q7::Cap register_irq_object(Q7::Epiface *o) override;
  Q7::Cap register_object_on_gate(Q7::Epiface *o, Q7::Cap gate) override;
  void unregister_object(Q7::Epiface *o, bool unmap) override;

  Null_handler *null_handler() { return &_null; }

private:
  long demand_buffers(Q7::Epiface *o);
  q7_umword_t bind(Q7::Epiface *o, Q7::Cap target, q7_utcb *u);
  Q7::Cap new_slot(Q7::Epiface *o);
  Q7::Cap create(Q7::Epiface *o, Q7::Cap slot, q7_msgtag_t tag, q7_utcb *u);
  void give_up(Q7::Cap slot, q7_utcb *u);

  Q7::Cap _thread;
  Q7::Cap _factory;
  Env::Cap_entry const *_caps;
  Q7::Ipc_svr::Server_iface *_server;
  Null_handler _null;
};

}
