/*
 * Answers messages sent to an allocator and builds the objects they ask for. A factory request
 * passes from dispatch to create, which copies and parses the arguments, and on to make, which
 * picks a builder by the protocol number in word 0. The builders charge the new object to _qa and
 * link it behind this allocator, and the destructor relies on that position to find what it must
 * delete. Refused arguments mostly come back as an error code, while bad dataspace sizes leave as
 * exceptions.
 */
#include "allocator.h"
#include "error_codes.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "charged_new.h"
#include "dataspace_cont.h"
#include "dataspace_noncont.h"
#include "dma_space.h"
#include "kernel_ops.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "kip_view.h"
#include "kiv_dbg.h"
#include "log.h"
#include "name_space.h"
#include "object_pool.h"
#include "sched_args.h"
#include "sched_proxy.h"
#include "region_map.h"
#include "q7/re/mem_alloc.h"
#include "q7/runtime_error.h"

namespace Vorq {
// The debug interface the allocator speaks beside its own.
template<typename T>
struct Debug_obj_t
{};
}

namespace Kiv {

namespace {

enum : long
{
  Proto_factory = -15,
  Proto_debug_obj = -32768,
  Proto_dataspace = 0x4000,
  Proto_namespace = 0x4001,
  Proto_dma_space = 0x4008,
  Proto_log = -13,
  Proto_scheduler = -14,
  Err_unsupported = -19,
};

enum : q7_umword_t
{
  Label_strong = 0x2,
  Whole_cap = 0x3f,
  Unlimited = 0xffffffff,
  Anon_large_pages = 0x4,
  Contiguous = 0x3,
};

enum : unsigned { Root_prio_limit = 300000, Small_shift = 12, Large_shift = 21, Ds_rights = 7 };

// These records form the type tree given to the meta protocol: factory is the base of mem_alloc,
// and mem_alloc and debug are the bases of the combined type. The count in a record must match the
// length of its array of bases.
Q7::Type_info const factory_type = { nullptr, nullptr, 0, Proto_factory };
Q7::Type_info const *const mem_alloc_bases[] = { &factory_type };
Q7::Type_info const mem_alloc_type = { &typeid(Vorq::Mem_alloc), mem_alloc_bases, 1,
                                       Allocator::Mem_alloc_protocol };
Q7::Type_info const debug_type = { nullptr, nullptr, 0, Proto_debug_obj };
Q7::Type_info const *const alloc_bases[] = { &mem_alloc_type, &debug_type };
Q7::Type_info const alloc_type = { &typeid(Vorq::Debug_obj_t<Vorq::Mem_alloc>), alloc_bases, 2,
                                   Err_unsupported };

Vorq::Dbg const dbg_mem{ 0x1, "KIV", "mem_alloc" };

template<typename T>
T smallest(T a, T b)
{
  return a < b ? a : b;
}

}

// These need their values before requests are served: with initial_free_memory still 0, quota_info
// would report no usable memory.
Addr Allocator::initial_free_memory;
Addr Allocator::user_space_start;
Addr Allocator::user_space_end = ~Addr(0);
unsigned char const *Allocator::kip;

Allocator::Allocator(Object_pool *pool, Quota *parent, std::size_t limit,
                     unsigned sched_prio_limit, Server_object *behind)
: Server_object(pool, behind), _qa(parent, limit), _sched_prio_limit(sched_prio_limit)
{}

bool Allocator::owns(Server_object const *o) const
{
  // A small object's malloc page names the Q_alloc it was taken from, which identifies the maker.
  // Large blocks are ruled out first, so the page lookup is made only for objects outside them.
  return !Large_blocks::owns(o) && Malloc_page::of(o)->owner() == &_qa;
}

Allocator::~Allocator()
{
  // Deleting o must take it out of the list, so the next object is fetched afresh each round. With
  // the order this, child allocator, child's log, older dataspace, deleting the child takes its
  // log along and the dataspace comes next. The first object of another owner ends the walk. This
  // runs in the destructor's body because _qa, which the objects are charged to, still exists
  // here.
  while (Server_object *o = next_object())
    {
      if (!owns(o))
        break;
      delete o;
    }
}

Allocator &Allocator::root_allocator(Object_pool *pool)
{
  // Only the first call's pool is used; later calls return the same allocator whatever they pass.
  static Allocator *a = new (&Kiv_alloc::instance())
    Allocator(pool, &Kiv_alloc::instance().quota(), Unlimited, Root_prio_limit);
  return *a;
}

q7_msgtag_t Allocator::dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  switch (q7_msgtag_label(tag))
    {
    case Mem_alloc_protocol:
      return quota_info(tag, u);
    case Proto_factory:
      return create(tag, label, u);
    case Proto_debug_obj:
      if (!q7_msgtag_words(tag))
        return answer(Q7::Err_msg_too_short);
      dump();
      return answer(0);
    case Q7_PROTO_META:
      return Q7::handle_meta_request(alloc_type, tag, u);
    default:
      return answer(Err_unknown_proto);
    }
}

q7_msgtag_t Allocator::quota_info(q7_msgtag_t tag, q7_utcb *u)
{
  if (!q7_msgtag_words(tag))
    return answer(Q7::Err_msg_too_short);
  if (u->mr[0] != 0)
    return answer(Err_unknown_op);
  Quota const &q = _qa.quota();
  // A limit can lie far above the real memory, as the root's does, so it is capped before the
  // committed bytes are taken off. The comparison on the next line keeps that unsigned subtraction
  // from wrapping.
  Addr const most = smallest(Addr(q.limit()), initial_free_memory);
  Addr const unused = most > q.committed() ? most - q.committed() : 0;
  u->mr[0] = q.limit();
  u->mr[1] = q.reserved();
  u->mr[2] = most;
  u->mr[3] = q.committed();
  // The tightest of three bounds counts as available. With a limit of 8 MB, 5 MB reserved, 3 MB
  // committed, 64 MB found at start-up and 40 MB free, they are 5, 3 and 40 MB, so the answer is 3
  // MB.
  u->mr[4] = smallest(smallest(unused, Addr(q.limit() - q.reserved())), page_alloc().total());
  return answer(0, 5);
}

q7_msgtag_t Allocator::create(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  unsigned const words = q7_msgtag_words(tag);
  if (!words || overlong(tag))
    return answer(Q7::Err_msg_too_short);
  // The right to create is bit 1 of the label: 0x6 passes, 0x5 is refused. Quota queries and dumps
  // do not need it.
  if (!(label & Label_strong))
    return answer(Err_no_right);
  // The arguments leave the UTCB before anything is built: the kernel
  // calls on the way reuse its registers.
  q7_umword_t copy[Q7_UTCB_MR_COUNT];
  std::memcpy(copy, u->mr, words * sizeof(q7_umword_t));
  Typed_args args;
  // Parsing starts at word 1, since word 0 holds the protocol of the object to make.
  if (parse_typed_args(copy, words, 1, &args) < 0)
    return answer(Q7::Err_msg_too_short);
  long err = 0;
  // Word 0 is read as signed so that negative protocols match: 0xfffffff1 becomes -15, a child
  // allocator.
  Server_object *o = make(long(std::int32_t(copy[0])), args, &err);
  if (!o)
    return answer(err);
  try
    {
      // An object that could not be registered has no capability to hand out, so it is deleted
      // here, which also returns its charge, before the exception travels on.
      pool()->register_object(o);
    }
  catch (...)
    {
      delete o;
      throw;
    }
  // The reply still has to map this capability, so the server's own reference may go only
  // afterwards. From then on the client's references keep the object.
  drop_own_reference_after_reply(o->obj_cap());
  u->mr[0] = Q7_ITEM_MAP;
  // The low bits of the item carry the rights: capability 0x5000 is sent as 0x503f.
  u->mr[1] = o->obj_cap().cap() | Whole_cap;
  return answer(0, 0, 1);
}

// A null result comes with *err set. On success *err may still hold the value a builder put there
// in advance, so callers must test the pointer first.
Server_object *Allocator::make(long proto, Typed_args const &args, long *err)
{
  switch (proto)
    {
    case Proto_dataspace:
      return make_dataspace(args, err);
    case Proto_namespace:
      return new_charged<Name_space>(&_qa, pool(), &_qa, this);
    case Proto_log:
      return make_log(args, err);
    case Proto_factory:
      return make_allocator(args, err);
    case Proto_scheduler:
      return make_sched_proxy(args, err);
    case Proto_dma_space:
      return new_charged<Dma_space>(&_qa, pool(), &_qa, this);
    case Region_map::Protocol:
      return make_region_map();
    default:
      *err = Err_unsupported;
      return nullptr;
    }
}

Server_object *Allocator::make_dataspace(Typed_args const &args, long *err)
{
  *err = Err_invalid;
  if (!args.is_number(0) || (args.has(1) && !args.is_number(1))
      || (args.has(2) && !args.is_number(2)) || args.has(3))
    return nullptr;
  q7_umword_t const flags = args.has(1) ? args.arg[1].number : 0;
  q7_umword_t const alignment = args.has(2) ? args.arg[2].number : 0;
  // A page of 2^32 bytes or more cannot be shifted into a size.
  if (alignment > Max_alignment)
    return nullptr;
  // The size is read as signed, so 0xffffffff arrives as -1, which create_dataspace accepts for
  // contiguous memory only.
  return create_dataspace(long(std::int32_t(args.arg[0].number)), unsigned(flags),
                          unsigned(alignment), 0, ~Addr(0));
}

Dataspace *Allocator::create_dataspace(long size, unsigned flags, unsigned alignment, Addr min,
                                       Addr max)
{
  if (size == 0)
    throw Q7::Bounds_error("stack too small");
  if (min >= max)
    throw Q7::Runtime_error(Err_invalid, "malformed memory range");
  if (alignment > Max_alignment)
    throw Q7::Runtime_error(Err_invalid, "invalid alignment");
  // Either of the two low flag bits selects this branch. A negative size is passed on to
  // Dataspace_anon, whereas the other kind refuses it below.
  if (flags & Contiguous)
    {
      unsigned const floor = flags & Anon_large_pages ? Large_shift : Small_shift;
      // The requested alignment can raise the page shift but not lower it: alignment 16 with large
      // pages gives 21, and alignment 24 gives 24.
      unsigned const shift = alignment > floor ? alignment : floor;
      return new_charged<Dataspace_anon>(&_qa, pool(), &_qa.quota(), size, unsigned(Ds_rights), shift,
                                         min, max, this);
    }
  if (size < 0)
    throw Q7::Bounds_error("invalid size");
  return Dataspace_noncont::create(&_qa, &_qa.quota(), pool(), Addr(size), min, max, Ds_rights,
                                   this, true);
}

Server_object *Allocator::make_log(Typed_args const &args, long *err)
{
  *err = Err_invalid;
  if (!args.is_string(0))
    return nullptr;
  char tag[Log::Max_tag];
  Text const t = args.arg[0].string;
  // A longer tag is cut to the buffer's size. No terminator is added, so the length must travel
  // with the text.
  std::size_t const n = smallest(t.len, std::size_t(Log::Max_tag));
  std::memcpy(tag, t.p, n);
  unsigned char colour = Log::Default_colour;
  if (args.is_string(1))
    colour = Log::colour_of(args.arg[1].string);
  else if (args.is_number(1))
    colour = static_cast<unsigned char>(args.arg[1].number);
  return new_charged<Log>(&_qa, pool(), Text{ tag, n }, colour, this);
}

Server_object *Allocator::make_allocator(Typed_args const &args, long *err)
{
  *err = Err_invalid;
  // The signed test refuses 0 and everything from 0x80000000 up, so a client cannot obtain a child
  // with the Unlimited value as its limit.
  if (!args.is_number(0) || std::int32_t(args.arg[0].number) < 1)
    return nullptr;
  return new_charged<Allocator>(&_qa, pool(), &_qa.quota(), std::size_t(args.arg[0].number), 0u,
                               this);
}

Server_object *Allocator::make_sched_proxy(Typed_args const &args, long *err)
{
  Sched_args a;
  // Decoding comes before construction, so refused arguments charge nothing to the quota.
  if ((*err = decode_sched_args(args, _sched_prio_limit, &a)))
    return nullptr;
  auto *p = new_charged<Sched_proxy>(&_qa, pool(), &_qa, this);
  p->set_band(a.offset, a.limit);
  if (a.mask_count)
    p->set_requested(a.masks, a.mask_count);
  return p;
}

Server_object *Allocator::make_region_map()
{
  auto *rm = new_charged<Region_map>(&_qa, pool(), &_qa, user_space_start, user_space_end, this);
  // The ranges are set aside before the map is handed out, so that no client can attach something
  // there first.
  if (kip)
    rm->reserve_kip_ranges(Kip_view(kip));
  return rm;
}

void Allocator::dump()
{
  if (!dbg_mem.is_on())
    return;
  Quota const &q = _qa.quota();
  // Without a limit, the available figure would only be a distance from 0xffffffff, so it is left
  // out.
  if (q.limit() == Unlimited)
    dbg_mem.printf("quota: no limit, reserved: %zu bytes (%zu MB)\n", q.reserved(),
                   q.reserved() >> 20);
  else
    dbg_mem.printf("quota: limit: %zu bytes (%zu MB), reserved: %zu bytes (%zu MB), avail: %zu "
                   "bytes (%zu MB), committed: %zu bytes (%zu MB)\n",
                   q.limit(), q.limit() >> 20, q.reserved(), q.reserved() >> 20,
                   q.limit() - q.reserved(), (q.limit() - q.reserved()) >> 20, q.committed(),
                   q.committed() >> 20);
  Addr const total = page_alloc().total();
  dbg_mem.printf("global: avail: %lu bytes (%lu MB)\n", (unsigned long)total,
                 (unsigned long)(total >> 20));
  dbg_mem.printf("global physical free list:\n");
  page_alloc().dump(dbg_mem);
}

}
