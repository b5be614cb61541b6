#pragma once
// The loader's signal side as far as it goes yet: the signal interface
// answers every operation as unknown, and each program thread's handler
// passes its page and I/O faults on to the region map and reports an
// exception as unhandled, leaving its thread stopped.

#include "loader_map.h"

namespace Rilo {

class Signal_manager : public Q7::Epiface
{
public:
  enum : long { Proto_signals = 0x400A };

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;
};

class Thread_signal_handler : public Q7::Epiface
{
public:
  Thread_signal_handler(Loader_map &map, Q7::Cap thread, q7_umword_t utcb)
  : _map(map), _thread(thread), _utcb(utcb)
  {}

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;

  Q7::Cap thread() const { return _thread; }
  q7_umword_t utcb() const { return _utcb; }

private:
  Loader_map &_map;
  Q7::Cap _thread;
  q7_umword_t _utcb;
};

}
