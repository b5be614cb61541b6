#pragma once
// The device address spaces behind DMA spaces: a physical one, where a
// device sees memory at its own address, and a task one, where the root
// task maps memory into a task that stands for the device, at addresses
// it chooses. Each keeps the regions mapped through it in a tree of
// device-address ranges; a task mapper is shared by every DMA space
// associated with the same task.

#include <cstdint>

#include "dataspace.h"
#include "malloc.h"
#include "q7/re/util/avl_tree.h"
#include "q7/re/util/bitmap_cap_alloc.h"

namespace Kiv {

class Dma_mapper;

// One successful map: [start, end] of device addresses.
struct Dma_region : cxx::Avl_tree_node
{
  struct Range
  {
    Addr start, end;
    // Ranges that overlap are the same key.
    bool operator<(Range const &o) const { return end < o.start; }
  };
  struct Key
  {
    using Key_type = Range;
    static Range const &key_of(Dma_region const *r) { return r->range; }
  };

  // On the list of its DMA space.
  void link(Dma_region **head);
  void unlink();

  Dma_region *next = nullptr;
  Dma_region **prev_link = nullptr;
  Range range = { 0, 0 };
  Dma_mapper *mapper = nullptr;
  q7_umword_t attributes = 0;
  q7_umword_t direction = 3;
};

// A region from mem, or Q7::Out_of_memory; and back.
Dma_region *new_region(Malloc_container *mem);
void free_region(Dma_region *r);

class Dma_mapper : public Q_object
{
public:
  Dma_mapper() = default;
  Dma_mapper(Dma_mapper const &) = delete;
  Dma_mapper &operator=(Dma_mapper const &) = delete;
  virtual ~Dma_mapper() = default;

  // A new region from mem for [offset, offset + *size) of ds, *size cut to
  // the dataspace, *device the address of the byte at offset. Failures
  // throw their code.
  virtual Dma_region *map(Dataspace *ds, Malloc_container *mem, Addr offset, Addr *size,
                          q7_umword_t attributes, q7_umword_t direction,
                          std::uint64_t *device) = 0;
  // Takes r out of the mapper (and out of the device's address space).
  virtual void remove(Dma_region *r) { _tree.remove(r->range); }

  // The region that holds device address a, or null.
  Dma_region *find(Addr a) const { return _tree.find_node({ a, a }); }

  void hold() { ++_refs; }
  // The last holder's release destroys the mapper.
  void release()
  {
    if (!--_refs)
      delete this;
  }

protected:
  // Puts r into the tree with its fields: Q7::Element_already_exists when
  // it overlaps a region there (r is then the caller's to free).
  void insert(Dma_region *r, Addr start, Addr end, q7_umword_t attributes, q7_umword_t direction);

  cxx::Avl_tree<Dma_region, Dma_region::Key> _tree;

private:
  unsigned _refs = 1;
};

class Dma_phys_mapper : public Dma_mapper
{
public:
  Dma_region *map(Dataspace *ds, Malloc_container *mem, Addr offset, Addr *size,
                  q7_umword_t attributes, q7_umword_t direction, std::uint64_t *device) override;
};

class Dma_task_mapper : public Dma_mapper
{
public:
  enum : Addr { Range_start = 0x100000, Range_end = 0xffffffff };

  // Over the device's task in the root task's slot task, which goes back
  // to slots with the mapper; on the list of all task mappers.
  Dma_task_mapper(Q7::Cap task, Vorq::Util::Cap_alloc *slots);
  ~Dma_task_mapper() override;

  Dma_region *map(Dataspace *ds, Malloc_container *mem, Addr offset, Addr *size,
                  q7_umword_t attributes, q7_umword_t direction, std::uint64_t *device) override;
  void remove(Dma_region *r) override;

  Q7::Cap task() const { return _task; }
  Dma_task_mapper *next_mapper() const { return _next; }
  static Dma_task_mapper *first() { return _first; }

  // The lowest device address of len bytes in a block free of regions,
  // aligned to the largest power of two not above len's bit length
  // (between 2^12 and 2^30); 0 when none is free.
  Addr choose(Addr len) const;

private:
  long map_pages(Dataspace *ds, Addr offset, Addr device, Addr len);
  void unmap_pages(Addr start, Addr end);

  Addr _range_start = Range_start;
  Addr _range_end = Range_end;
  Q7::Cap _task;
  Vorq::Util::Cap_alloc *_slots;
  Dma_task_mapper *_next = nullptr;
  Dma_task_mapper **_prev_link = nullptr;
  static Dma_task_mapper *_first;
};

}
