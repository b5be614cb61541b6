#pragma once
// The memory allocator object: answers how much of its quota is used and
// makes dataspaces, name spaces, logs, DMA spaces, scheduler proxies and child
// allocators charged to that
// quota. Everything it made follows it in the object pool's list and dies
// with it.

#include "dataspace.h"
#include "malloc.h"
#include "server_object.h"
#include "typed_args.h"

namespace Kiv {

class Allocator : public Server_object, public Q_object
{
public:
  enum : long { Mem_alloc_protocol = 0x400B };
  enum : unsigned { Max_alignment = 30 };

  // A quota with limit under parent; Q7::Out_of_memory when a limited
  // parent cannot reserve it.
  Allocator(Object_pool *pool, Quota *parent, std::size_t limit, unsigned sched_prio_limit,
            Server_object *behind = nullptr);
  ~Allocator() override;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;

  // A dataspace within [min, max], linked behind this allocator.
  Dataspace *create_dataspace(long size, unsigned flags, unsigned alignment, Addr min, Addr max);

  Q_alloc &memory() { return _qa; }
  Quota &quota() { return _qa.quota(); }

  // The root allocator, no limit, made on first use.
  static Allocator &root_allocator(Object_pool *pool);

  // The memory found at start-up, the most any quota can be said to have.
  static Addr initial_free_memory;
  // What the region maps it makes span, and the KIP whose reserved ranges
  // they set aside (none when null).
  static Addr user_space_start;
  static Addr user_space_end;
  static unsigned char const *kip;

private:
  q7_msgtag_t quota_info(q7_msgtag_t tag, q7_utcb *u);
  q7_msgtag_t create(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u);
  Server_object *make(long proto, Typed_args const &args, long *err);
  Server_object *make_dataspace(Typed_args const &args, long *err);
  Server_object *make_log(Typed_args const &args, long *err);
  Server_object *make_allocator(Typed_args const &args, long *err);
  Server_object *make_sched_proxy(Typed_args const &args, long *err);
  Server_object *make_region_map();
  void dump();
  bool owns(Server_object const *o) const;

  Q_alloc _qa;
  unsigned _sched_prio_limit;
};

}
