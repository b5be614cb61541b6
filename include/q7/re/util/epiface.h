#pragma once
// The object side of a server: the base of every served object, the type
// record that says which protocols it speaks, and the interface of the
// loop's receive-buffer manager that registered objects use.

#include <stdint.h>
#include <typeinfo>

#include "q7/ipc.h"

namespace Q7 {

struct Type_info
{
  // What an object needs to receive with each request: capability receive
  // slots; the two further counts (memory, ports) must be 0.
  struct Demand_t
  {
    unsigned char caps = 0;
    unsigned char flags = 0;
    unsigned char mem = 0;
    unsigned char ports = 0;
  };

  std::type_info const *name_record;  // null: the interface has no name
  Type_info const *const *bases;
  unsigned base_count;
  long protocol;

  // False for protocol 0; true for the own protocol or one of a base,
  // searched depth first in array order.
  bool has_protocol(long p) const;
};

static_assert(sizeof(Type_info::Demand_t) == 4);

namespace Ipc_svr {

class Timeout;

class Server_iface
{
public:
  virtual ~Server_iface() = default;
  virtual long alloc_buffer_demand(Type_info::Demand_t const &d) = 0;
  virtual Cap get_rcv_cap(int index) const = 0;
  virtual long realloc_rcv_cap(int index) = 0;
  virtual long add_timeout(Timeout *t, uint64_t expiry) = 0;
  virtual long remove_timeout(Timeout *t) = 0;
};

}

class Epiface
{
public:
  enum : q7_umword_t { Registry_made_gate = 0x10 };  // in the capability word

  virtual q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) = 0;
  virtual Type_info::Demand_t buffer_demand() const { return {}; }
  virtual ~Epiface() = default;

  Ipc_svr::Server_iface *server_iface() const { return _server; }
  // The gate's capability without the registry's mark.
  Cap obj_cap() const { return Cap(_cap & ~q7_umword_t(0xfff)); }
  q7_umword_t cap_word() const { return _cap; }
  q7_umword_t label() const { return reinterpret_cast<q7_umword_t>(this); }

  void set_server(Ipc_svr::Server_iface *s, q7_umword_t cap)
  {
    _server = s;
    _cap = cap;
  }

private:
  Ipc_svr::Server_iface *_server = nullptr;
  q7_umword_t _cap = Q7_CAP_NONE;
};

// The meta-protocol answer of an object of type t; the reply words are in u.
q7_msgtag_t handle_meta_request(Type_info const &t, q7_msgtag_t tag, q7_utcb *u);

}
