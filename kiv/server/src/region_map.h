#pragma once
// The region map of a program the root task started (and of maps its
// allocators make): the shared region-map core over the root task's own
// dataspaces, which a region names by weak reference, so that a
// dataspace torn down leaves its regions without memory. A page fault is
// answered straight from the dataspace's memory.

#include "dataspace.h"
#include "malloc.h"
#include "q7/re/util/region_map.h"
#include "q7/re/util/rm_server.h"
#include "server_object.h"
#include "weak_ref.h"

namespace Kiv {

class Kip_view;

// A region's dataspace, or none once it is gone; copies name the same one.
class Ds_ref : public cxx::Weak_ref_base
{
public:
  Ds_ref() = default;
  explicit Ds_ref(Dataspace *d) { set(d); }
  Ds_ref(Ds_ref const &o) : Ds_ref(o.get()) {}
  Ds_ref &operator=(Ds_ref const &o);
  ~Ds_ref() { reset(); }

  Dataspace *get() const
  {
    return static_cast<Dataspace *>(static_cast<Server_object *>(target));
  }
  // The dataspace's gate, for the dump.
  q7_umword_t cap() const;

private:
  void set(Dataspace *d);
  void reset();
};

struct Rm_ops;
using Rm_handler = Vorq::Util::Region_handler<Ds_ref, Rm_ops>;

struct Rm_ops
{
  // Dataspaces of the root task put no constraint on placement.
  static long map_info(Rm_handler const &, q7_umword_t *lo, q7_umword_t *hi);
  // A writable region's detached part is cleared while its dataspace lives.
  static void free(Rm_handler const &h, uint64_t offset, uint64_t size);
};

// Region and area records from the quota allocator that holds the map.
class Quota_allocator
{
public:
  explicit Quota_allocator(Malloc_container *from) : _from(from) {}

  template<typename T, typename... A>
  T *make(A const &...a)
  {
    void *m = _from->alloc(sizeof(T));
    return m ? ::new (m) T(a...) : nullptr;
  }
  template<typename T>
  void release(T *p)
  {
    p->~T();
    free_block(p);
  }

private:
  Malloc_container *_from;
};

using Rm_core = Vorq::Util::Region_map<Rm_handler, Quota_allocator>;

class Region_map : public Server_object,
                   public Q_object,
                   public Rm_core,
                   public Vorq::Util::Rm_server<Region_map>
{
public:
  enum : long { Protocol = 0x4005 };

  // The user address space [lower, upper] with its first page set aside;
  // records come from `from`.
  Region_map(Object_pool *pool, Malloc_container *from, Addr lower, Addr upper,
             Server_object *behind = nullptr);

  // Sets aside every reserved virtual range the kernel describes.
  void reserve_kip_ranges(Kip_view const &kip);

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  // The protocol's steps that differ from the shared server's.
  long attach_handler(Vorq::Util::Rm_attach_args const &a, Rm_handler *h) const;
  q7_msgtag_t op_find(q7_utcb *u);

  q7_msgtag_t page_fault(q7_msgtag_t tag, q7_utcb *u);
  q7_msgtag_t io_fault(q7_msgtag_t tag, q7_utcb *u);
};

}
