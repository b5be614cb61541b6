#pragma once
// Memory a program can map: a range of bytes from offset 0, handed out one
// flexpage at a time through the dataspace protocol. The kinds supply the
// memory; the protocol, the choice between sharing and copying bytes, and
// the revoking of what was handed out are common.

#include <cstdint>

#include "flexpage_select.h"
#include "malloc.h"
#include "pages.h"
#include "server_object.h"

namespace Kiv {

class Dataspace : public Server_object, public Q_object
{
public:
  enum : long { Protocol = 0x4000 };
  enum : unsigned
  {
    Execute = 0x1,
    Write = 0x2,
    Read = 0x4,
    Rights = 0xf,
    Cache_mode = 0x30,
    Cow = 0x100,         // pages counted in the page array, shareable by copy
  };
  enum Access : unsigned { For_write = 2, For_read = 4 };

  Dataspace(Object_pool *pool, Addr size, unsigned flags, unsigned page_shift, Addr range_min,
            Addr range_max, Server_object *behind = nullptr);

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  // The flexpage that holds the byte at offset.
  virtual Fpage_answer address(Addr offset, unsigned flags, Addr hot, Addr wmin, Addr wmax) = 0;
  // The root task's address of the byte at offset and how many bytes are
  // contiguous from there; 0 or -34.
  virtual long copy_address(Addr offset, Access access, Addr *addr, Addr *size) = 0;
  virtual long allocate(Addr offset, Addr size, unsigned label_rights) = 0;
  virtual bool is_static() const = 0;
  virtual long clear(Addr offset, Addr size) = 0;
  virtual long map_info(Addr *start, Addr *end);
  virtual long dma_map(Addr offset, Addr *size, std::uint64_t *device_addr) = 0;

  // The send item of a map answer (steps after the rights check); 0 or
  // an error.
  long map_address(Addr offset, Addr hot, unsigned flags, Addr wmin, Addr wmax,
                   q7_umword_t item[2]);
  // Copies from src into this dataspace, sharing pages where both allow
  // it; the bytes it set out to copy.
  Addr copy(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size);
  // Revokes every page from every task that received it.
  void unmap_all();

  Addr size() const { return _size; }
  unsigned flags() const { return _flags; }
  unsigned page_shift() const { return _page_shift; }
  Addr page_size() const { return Addr(1) << _page_shift; }
  std::uint64_t rounded_size() const
  {
    return (std::uint64_t(_size) + page_size() - 1) & ~std::uint64_t(page_size() - 1);
  }
  // Whether offset lies below the rounded size: its page is at most the
  // last byte's, in 32 bits (the rounded size itself may be 2^32).
  bool within(Addr offset) const
  {
    return _size && (offset >> _page_shift) <= ((_size - 1) >> _page_shift);
  }

protected:
  // The byte copy that every pair of kinds can take; also between two
  // ranges of one dataspace, which may overlap.
  Addr byte_copy(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size);

  Addr _size;
  unsigned _flags;
  unsigned char _page_shift;
  Addr _range_min;
  Addr _range_max;

private:
  q7_msgtag_t map_request(q7_umword_t label, q7_utcb *u);
  long map_item(Addr offset, Addr hot, unsigned flags, Addr wmin, Addr wmax, q7_umword_t item[2]);
  q7_msgtag_t copy_in_request(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u);
};

// The attribute bits of a map item for the cache mode (flags 0x30).
inline q7_umword_t memory_attribute(unsigned caching)
{
  switch (caching)
    {
    case 0x10: return 0x50;
    case 0x20: return 0x10;
    default: return 0;
    }
}

}
