/*
 * Gives out device addresses for dataspace ranges and takes them back, with one Dma_region for
 * each successful map. The physical mapper uses the address the dataspace reports; the task mapper
 * picks a free range, enters it in the tree and then maps it flexpage by flexpage into the
 * device's task. The tree refuses overlapping ranges, so a map that fails at insert has to free
 * its region. A caller that lists a returned region takes it off the list and out of the mapper
 * before free_region.
 */
#include "dma_mapper.h"

#include <new>

#include "q7/runtime_error.h"
#include "q7/task_proto.h"

namespace Kiv {

namespace {

enum : unsigned { Min_order = 12, Max_order = 30 };

enum : q7_umword_t
{
  Op_map = 0,
  Page = 0x1000,
  Device_rights = 6,            // read and write
  Own_task_item = Q7_TASK_CAP | 0x37,
  Unmap_everywhere = 0x80000002,
  Mem_fpage_rw = 0x17,
};

// Zero is handled apart because __builtin_clz(0) is undefined; 0x1000 gives 13.
unsigned bit_length(Addr v)
{
  return v ? 32 - unsigned(__builtin_clz(v)) : 0;
}

std::uint64_t round_up(std::uint64_t v, unsigned order)
{
  std::uint64_t const m = (std::uint64_t(1) << order) - 1;
  return (v + m) & ~m;
}

}

Dma_task_mapper *Dma_task_mapper::_first;

void Dma_region::link(Dma_region **head)
{
  next = *head;
  if (next)
    next->prev_link = &next;
  prev_link = head;
  *head = this;
}

// prev_link points at whichever pointer leads here, the list head or the previous region's next,
// so the head need not be known. Null means on no list, which makes a second call do nothing.
void Dma_region::unlink()
{
  if (!prev_link)
    return;
  *prev_link = next;
  if (next)
    next->prev_link = prev_link;
  next = nullptr;
  prev_link = nullptr;
}

Dma_region *new_region(Malloc_container *mem)
{
  void *p = mem->alloc(sizeof(Dma_region));
  if (!p)
    throw Q7::Out_of_memory();
  return ::new (p) Dma_region;
}

void free_region(Dma_region *r)
{
  r->~Dma_region();
  free_block(r);
}

void Dma_mapper::insert(Dma_region *r, Addr start, Addr end, q7_umword_t attributes,
                        q7_umword_t direction)
{
  // The tree reads its key from range, so it is set before the insert and must not change until
  // the remove.
  r->range = { start, end };
  if (!_tree.insert(r).inserted)
    throw Q7::Element_already_exists();
  r->mapper = this;
  r->attributes = attributes;
  r->direction = direction;
}

Dma_region *Dma_phys_mapper::map(Dataspace *ds, Malloc_container *mem, Addr offset, Addr *size,
                                 q7_umword_t attributes, q7_umword_t direction,
                                 std::uint64_t *device)
{
  if (long const r = ds->dma_map(offset, size, device); r < 0)
    Q7::throw_error_code(r);
  // A region of no bytes would end before it starts and, in the tree,
  // stand for every address.
  if (!*size)
    Q7::throw_error_code(-22);
  Dma_region *r = new_region(mem);
  try
    {
      insert(r, Addr(*device), Addr(*device + *size - 1), attributes, direction);
    }
  catch (...)
    {
      free_region(r);
      throw;
    }
  return r;
}

Dma_task_mapper::Dma_task_mapper(Q7::Cap task, Vorq::Util::Cap_alloc *slots)
: _task(task), _slots(slots)
{
  _next = _first;
  if (_next)
    _next->_prev_link = &_next;
  _prev_link = &_first;
  _first = this;
}

Dma_task_mapper::~Dma_task_mapper()
{
  _slots->free(_task, Q7::Cap(Q7_TASK_CAP), Unmap_everywhere);
  *_prev_link = _next;
  if (_next)
    _next->_prev_link = _prev_link;
}

// Tries the coarsest alignment first and goes down one order only when no gap fits, so a well
// aligned higher address wins over a lower one. For len 0x3000 the first order is 14: with
// [0x100000, 0x100fff] taken, the search hits that region, moves on to round_up(0x101000, 14) and
// returns 0x104000 if that block is free.
Addr Dma_task_mapper::choose(Addr len) const
{
  unsigned top = bit_length(len);
  top = top < Min_order ? Min_order : top > Max_order ? Max_order : top;
  for (unsigned o = top; o >= Min_order; --o)
    {
      std::uint64_t const limit = std::uint64_t(_range_end) & ~((std::uint64_t(1) << o) - 1);
      std::uint64_t c = round_up(_range_start, o);
      while (c < limit && c + len - 1 <= limit)
        {
          Dma_region const *hit = _tree.find_node({ Addr(c), Addr(c + len - 1) });
          if (!hit)
            return Addr(c);
          c = round_up(std::uint64_t(hit->range.end) + 1, o);
        }
    }
  return 0;
}

Dma_region *Dma_task_mapper::map(Dataspace *ds, Malloc_container *mem, Addr offset, Addr *size,
                                 q7_umword_t attributes, q7_umword_t direction,
                                 std::uint64_t *device)
{
  std::uint64_t const rounded = ds->rounded_size();
  if (offset >= rounded)
    throw Q7::Bounds_error();
  if (*size > rounded - offset)
    *size = Addr(rounded - offset);
  // The mapping starts at the page that holds offset: offset 0x1234 and size 0x2000 give in_page
  // 0x234 and len 0x2234, and the caller gets start + 0x234.
  Addr const in_page = offset & (Page - 1);
  std::uint64_t const whole = std::uint64_t(in_page) + *size;
  if (!whole || whole > 0xffffffffu)
    throw Q7::Out_of_memory();
  Addr const len = Addr(whole);
  Addr const start = choose(len);
  if (!start)
    throw Q7::Out_of_memory();
  Dma_region *r = new_region(mem);
  try
    {
      insert(r, start, start + len - 1, attributes, direction);
    }
  catch (...)
    {
      free_region(r);
      throw;
    }
  // Pages mapped before the failure are still in the task. remove unmaps the entire range, so
  // map_pages need not tell how far it got.
  if (long const e = map_pages(ds, offset - in_page, start, len); e < 0)
    {
      remove(r);
      free_region(r);
      Q7::throw_error_code(e);
    }
  *device = start + in_page;
  return r;
}

long Dma_task_mapper::map_pages(Dataspace *ds, Addr offset, Addr device, Addr len)
{
  q7_utcb *u = q7_current_utcb();
  for (;;)
    {
      q7_umword_t item[2];
      if (long const e = ds->map_address(offset, device, Device_rights, device, device + len - 1, item);
          e < 0)
        return e;
      u->mr[0] = Op_map;
      u->mr[1] = device;
      u->mr[2] = item[1];
      u->mr[3] = Q7_ITEM_MAP;
      u->mr[4] = Own_task_item;
      q7_msgtag_t const t = Q7::call(_task, q7_msgtag(Q7_PROTO_TASK, 3, 1, 0), u).tag;
      if (long const e = Q7::reply_failure(t, u))
        return e;
      // The last flexpage may reach past len, so the comparison comes before the subtraction,
      // which would wrap.
      Addr const mapped = Addr(1) << ((item[1] >> 6) & 0x3f);
      if (mapped >= len)
        return 0;
      device += mapped;
      offset += mapped;
      len -= mapped;
    }
}

void Dma_task_mapper::remove(Dma_region *r)
{
  Dma_mapper::remove(r);
  unmap_pages(r->range.start, r->range.end);
}

void Dma_task_mapper::unmap_pages(Addr start, Addr end)
{
  // The map handed out whole pages: a tail below a page goes as one,
  // since the kernel refuses smaller memory flexpages.
  q7_utcb *u = q7_current_utcb();
  std::uint64_t a = start;
  std::uint64_t const stop = round_up(std::uint64_t(end) + 1, Min_order);
  while (a < stop)
    {
      // Finds the largest block that is aligned at a and ends by stop: [0x100000, 0x102233] gives
      // stop 0x103000 and goes as 8 KiB at 0x100000, then 4 KiB at 0x102000.
      unsigned o = Min_order;
      while (o < 31 && !(a & ((std::uint64_t(1) << (o + 1)) - 1))
             && a + (std::uint64_t(1) << (o + 1)) <= stop)
        ++o;
      u->mr[0] = Q7_TASK_OP_UNMAP;
      u->mr[1] = Q7_UNMAP_SELF;
      u->mr[2] = Addr(a) | o << 6 | Mem_fpage_rw;
      Q7::call(_task, q7_msgtag(Q7_PROTO_TASK, 3, 0, 0), u);
      a += std::uint64_t(1) << o;
    }
}

}
