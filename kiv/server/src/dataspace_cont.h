#pragma once
// Dataspaces over one block of memory at one address of the root task:
// static ones over memory they only borrow (boot modules, the KIP), and
// anonymous ones that own zeroed memory charged to a quota.

#include "dataspace.h"

namespace Kiv {

class Dataspace_cont : public Dataspace
{
public:
  // With Cow in flags every page of [start, start + size) gets one page
  // array reference, which is never dropped.
  Dataspace_cont(Object_pool *pool, Addr start, Addr size, unsigned flags, unsigned page_shift,
                 Addr range_min, Addr range_max, Server_object *behind = nullptr);

  Fpage_answer address(Addr offset, unsigned flags, Addr hot, Addr wmin, Addr wmax) override;
  long copy_address(Addr offset, Access access, Addr *addr, Addr *size) override;
  long clear(Addr offset, Addr size) override;
  long dma_map(Addr offset, Addr *size, std::uint64_t *device_addr) override;

  Addr start() const { return _start; }

protected:
  Addr _start;
};

class Dataspace_static : public Dataspace_cont
{
public:
  using Dataspace_cont::Dataspace_cont;
  ~Dataspace_static() override;

  long allocate(Addr, Addr, unsigned) override { return 0; }
  bool is_static() const override { return true; }
};

class Dataspace_anon : public Dataspace_cont
{
public:
  // size >= 0: that many bytes; size < 0: all that quota and memory allow
  // but -size bytes. Q7::Out_of_memory when there is not enough.
  Dataspace_anon(Object_pool *pool, Quota *quota, long size, unsigned flags, unsigned page_shift,
                 Addr range_min, Addr range_max, Server_object *behind = nullptr);
  ~Dataspace_anon() override;

  long allocate(Addr, Addr, unsigned) override { return 0; }
  bool is_static() const override { return false; }

private:
  Addr take_exact(Addr size);
  Addr take_all_but(Addr reserve);
  void release_memory();

  Quota *_quota;
  Addr _held = 0;      // bytes of memory and of quota held
};

}
