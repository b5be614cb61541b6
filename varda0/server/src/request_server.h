#pragma once
// The root pager's requests: page faults of its clients, the root-pager
// protocol (-6), the factory request that makes a new root-pager gate, and
// the meta protocol. Owners come from the gate labels, which the kernel
// sets and no client can choose.

#include "q7/ipc.h"

namespace Varda0 {

class Mem_map;
class Node_slab;
class Page_pool;

enum : long
{
  Proto_varda0 = -6,
  Proto_page_fault = -2,
  Proto_exception = -5,
  Proto_io_page_fault = -8,
};

enum : q7_umword_t
{
  Op_map_ram = 0x60,
  Op_map_io_uncached = 0x70,
  Op_map_io_cached = 0x80,
  Op_map_any = 0x90,
  Op_map_kip = 0xa0,
  Op_dump = 0xc0,

  First_gate_slot = 0xc000,
  Gate_slot_limit = 0x1000000,
  Root_factory_cap = 0x2000,
  Own_thread_cap = 0x3000,
};

class Request_server
{
public:
  Request_server(Mem_map &ram, Mem_map &io, Node_slab &slab, Page_pool &pool, q7_umword_t kip)
  : _ram(ram), _io(io), _slab(slab), _pool(pool), _kip(kip)
  {}

  // One request: the reply's words in u, its tag answered.
  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u);

  // Serves requests for ever.
  [[noreturn]] void loop(q7_utcb *u);

private:
  q7_msgtag_t varda0_request(unsigned owner, unsigned words, q7_utcb *u);
  q7_msgtag_t map_ram(unsigned owner, q7_umword_t fpage, q7_utcb *u);
  q7_msgtag_t map_io(q7_umword_t fpage, q7_umword_t attributes, q7_utcb *u);
  q7_msgtag_t map_any(unsigned owner, q7_umword_t fpage, q7_utcb *u);
  q7_msgtag_t dump();
  q7_msgtag_t page_fault(unsigned owner, q7_utcb *u);
  q7_msgtag_t create_gate(q7_utcb *u);

  Mem_map &_ram;
  Mem_map &_io;
  Node_slab &_slab;
  Page_pool &_pool;
  q7_umword_t _kip;
  q7_umword_t _next_gate = First_gate_slot;
};

// The usage report of the slab and the pool.
void print_memory_usage(Node_slab const &slab, Page_pool const &pool);

}
