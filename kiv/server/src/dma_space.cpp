/*
 * Answers the requests on a DMA space: dispatch decodes the message and hands it to map, unmap,
 * associate or disassociate. Until associate has set _mapper, map and unmap fail. The space keeps
 * its regions on _mappings and holds one reference to its mapper, which spaces with the same task
 * share. Errors found here come back as codes, while those of the mapper and of allocations are
 * thrown out of dispatch.
 */
#include "dma_space.h"
#include "error_codes.h"

#include <typeinfo>

#include "charged_new.h"
#include "dma_request.h"
#include "object_pool.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "q7/task_proto.h"

namespace Vorq {
// The interface a DMA space answers for.
struct Dma_space
{};
}

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Op_map = 0,
  Op_cap_equal = 2,
  Item_write = 0x1,            // in a received local object's word
  Move_into_slot = 0xea,
  Received_fpage = Object_pool::Rcv_slot | 0x3f,
  Own_task_item = Q7_TASK_CAP | 0x37,
};

Q7::Type_info const dma_type = { &typeid(Vorq::Dma_space), nullptr, 0, Dma_space::Protocol };

// Overwrites the first three message registers, so a request must be decoded before this runs. A
// failed call counts as not the same.
bool same_object(Q7::Cap a, Q7::Cap b, q7_utcb *u)
{
  u->mr[0] = Op_cap_equal;
  u->mr[1] = a.cap();
  u->mr[2] = b.cap();
  q7_msgtag_t const r = Q7::call(Q7::Cap(Q7_TASK_CAP), q7_msgtag(Q7_PROTO_TASK, 3, 0, 0), u).tag;
  return !q7_msgtag_has_error(r) && q7_msgtag_label(r) != 0;
}

}

Dma_space::Dma_space(Object_pool *pool, Q_alloc *mem, Server_object *behind)
: Server_object(pool, behind), _mem(mem)
{}

Dma_space::~Dma_space() { disassociate(); }

Q7::Type_info::Demand_t Dma_space::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  d.caps = 1;
  return d;
}

q7_msgtag_t Dma_space::dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  int const proto = q7_msgtag_label(tag);
  if (proto == Q7_PROTO_META)
    return Q7::handle_meta_request(dma_type, tag, u);
  if (proto != Protocol)
    return answer(Err_unknown_proto);
  Dma_request r;
  if (long const e = decode_dma_request(tag, label, u->mr, &r))
    return answer(e);
  switch (r.op)
    {
    case Dma_request::Map:
      if (long const e = map(r, u); e < 0)
        return answer(e);
      return answer(0, 4);
    case Dma_request::Unmap:
      return answer(unmap(r.address));
    case Dma_request::Associate:
      return answer(associate(r, u));
    case Dma_request::Disassociate:
      return answer(disassociate());
    }
  return answer(Err_invalid);
}

long Dma_space::map(Dma_request const &r, q7_utcb *u)
{
  if (!_mapper)
    return Err_invalid;
  auto *ds = dynamic_cast<Dataspace *>(r.item.object());
  if (!ds)
    return Err_invalid;
  if (!(r.item.value & Item_write))
    return Err_no_right;
  Addr size = r.size;
  std::uint64_t device = 0;
  // A map that throws has already freed its region, so linking only after it returns leaves
  // nothing to undo here. size may come back smaller than asked, and the client is told that
  // value.
  Dma_region *region = _mapper->map(ds, _mem, r.address, &size, r.attributes, r.direction, &device);
  region->link(&_mappings);
  u->mr[0] = size;
  u->mr[1] = 0;
  u->mr[2] = q7_umword_t(device);
  u->mr[3] = q7_umword_t(device >> 32);
  return 0;
}

long Dma_space::unmap(Addr device)
{
  if (!_mapper)
    return Err_invalid;
  // Any address inside a region finds it, and the whole region goes: for [0x100000, 0x102233],
  // 0x101000 removes all of it.
  Dma_region *r = _mapper->find(device);
  if (!r)
    return Err_noent;
  _mapper->remove(r);
  r->unlink();
  free_region(r);
  return 0;
}

long Dma_space::associate(Dma_request const &r, q7_utcb *u)
{
  _space_attributes = r.space_attributes;
  // The old association goes first, so a request that fails further down leaves the space without
  // a mapper.
  if (_mapper)
    disassociate();
  if (_space_attributes & Physical_space)
    {
      _mapper = new (_mem) Dma_phys_mapper;
      return 0;
    }
  if (!r.item.present || (r.item.control & Rcv_item::Kind_mask) != Rcv_item::Cap_received)
    return Err_invalid;
  // The mapper a task gets takes a capability slot and memory of the root
  // task's own: the DMA spaces that hold it pay for them.
  if (!_mem->quota().charge(Slot_charge))
    throw Q7::Out_of_memory();
  _charged = true;
  try
    {
      return associate_task(u);
    }
  catch (...)
    {
      _mem->quota().uncharge(Slot_charge);
      _charged = false;
      throw;
    }
}

long Dma_space::associate_task(q7_utcb *u)
{
  Q7::Cap const received(Object_pool::Rcv_slot);
  // Two mappers over one task would each choose from their own tree and could give out the same
  // address twice, so a mapper that already stands for this task is reused.
  for (Dma_task_mapper *m = Dma_task_mapper::first(); m; m = m->next_mapper())
    if (same_object(received, m->task(), u))
      {
        m->hold();
        _mapper = m;
        return 0;
      }
  Q7::Cap const slot = pool()->slots()->alloc();
  if (!slot.is_valid())
    throw Q7::Out_of_memory();
  u->mr[0] = Op_map;
  u->mr[1] = slot.cap() | Move_into_slot;
  u->mr[2] = Received_fpage;
  u->mr[3] = Q7_ITEM_MAP;
  u->mr[4] = Own_task_item;
  Q7::call(Q7::Cap(Q7_TASK_CAP), q7_msgtag(Q7_PROTO_TASK, 3, 1, 0), u);
  try
    {
      // Not taken from _mem, because other spaces may still hold the mapper when this one is gone.
      // Once built it owns slot and frees it in its destructor; if building it throws, slot is
      // freed below.
      _mapper = new (&Kiv_alloc::instance()) Dma_task_mapper(slot, pool()->slots());
    }
  catch (...)
    {
      pool()->slots()->free(slot, Q7::Cap(Q7_TASK_CAP), Object_pool::Unmap_everywhere);
      throw;
    }
  return 0;
}

long Dma_space::disassociate()
{
  if (!_mapper)
    return Err_noent;
  // unlink moves _mappings on to the next region, so the loop ends with an empty list. The regions
  // must go before release, which may destroy the mapper they are removed through.
  while (Dma_region *r = _mappings)
    {
      r->unlink();
      if (r->mapper)
        r->mapper->remove(r);
      free_region(r);
    }
  _mapper->release();
  _mapper = nullptr;
  if (_charged)
    _mem->quota().uncharge(Slot_charge);
  _charged = false;
  return 0;
}

}
