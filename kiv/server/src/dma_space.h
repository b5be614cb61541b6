#pragma once
// A DMA space tells a driver at which address a device sees a dataspace's
// memory: it is associated with a device address space (physical, or a
// task standing for the device) and maps dataspace ranges into it.

#include "dma_mapper.h"
#include "server_object.h"

namespace Kiv {

class Dma_space : public Server_object, public Q_object
{
public:
  enum : long { Protocol = 0x4008 };
  enum : q7_umword_t { Physical_space = 0x2 };   // in the space attributes

  // Regions, physical mappers and the charge for a task mapper come from
  // mem, the creating allocator's quota allocator.
  Dma_space(Object_pool *pool, Q_alloc *mem, Server_object *behind = nullptr);
  ~Dma_space() override;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  Dma_mapper *mapper() const { return _mapper; }
  q7_umword_t space_attributes() const { return _space_attributes; }

private:
  long map(struct Dma_request const &r, q7_utcb *u);
  long unmap(Addr device);
  long associate(struct Dma_request const &r, q7_utcb *u);
  long associate_task(q7_utcb *u);
  long disassociate();

  Q_alloc *_mem;
  q7_umword_t _space_attributes = 0;
  Dma_mapper *_mapper = nullptr;
  bool _charged = false;         // for a task mapper it holds
  Dma_region *_mappings = nullptr;
};

}
