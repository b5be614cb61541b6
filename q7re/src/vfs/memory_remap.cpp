// Resizing a mapping: shrinking unmaps the tail; growing adds anonymous
// memory behind it, in place when the space is free, else (when the
// caller lets it move) after moving its regions to a fresh area.

#include "q7/re/rm.h"
#include "q7/re/vfs/vfs.h"

namespace Vorq::Vfs {

namespace {

// Resizes a mapping by holding address ranges as reserved areas while regions are moved or added
// inside them. mremap settles shrinking through munmap; otherwise it reserves the old range, picks
// a target, lets move_regions carry the old regions over if the place changes, and attaches
// anonymous memory for the added part. The areas are only temporary and are freed before it
// returns, while the regions stay. Each region keeps one count of its dataspace's slot, which the
// move has to preserve.
enum : unsigned
{
  Rm_w = 0x2,
  Rm_search = 0x20000,
  Rm_in_area = 0x40000,
  // The same value memory.cpp spells out: 0x40000 in-area, 0x200 clear on detach, and 0x7 for
  // read, write and execute.
  Growth_flags = 0x40207,
  Detach_moved = 5,
  Detach_how = 3,
  Detach_removed = 0,
  Detach_split = 2,
  Page_order = 12,
  Item_read = 4,
  Item_write = 5,
};

constexpr q7_umword_t Page_mask = Page_size - 1;

Vorq::Rm rm() { return Vorq::Rm(Q7::Cap(the_vfs->env().rm)); }

// Wraps for sizes above ~Page_mask, so mremap refuses those before calling it.
q7_umword_t round_up(q7_umword_t s) { return (s + Page_mask) & ~Page_mask; }

// An area over exactly [start, start + size), or none.
bool reserve_exact(q7_umword_t start, q7_umword_t size, long *error = nullptr)
{
  q7_umword_t s = start;
  long const r = rm().reserve_area(&s, size, 0, Page_order);
  if (error)
    *error = r;
  return r == 0;
}

}

// The regions of [from, from + size) go to the same offsets from to, in
// the area reserved there.
int Vfs::move_regions(q7_umword_t from, q7_umword_t size, q7_umword_t to)
{
  q7_umword_t cursor = from;
  q7_umword_t const end = from + size;
  while (cursor < end)
    {
      q7_umword_t start = cursor, length = end - cursor, flags = 0;
      uint64_t offset = 0;
      Q7::Cap ds;
      // The old range is itself reserved, so once no region meets the rest, find answers with that
      // area and the loop ends.
      if (rm().find(&start, &length, &offset, &flags, &ds) < 0 || (flags & Rm_in_area))
        break;
      // Trims a region that begins before the cursor. With the cursor at 0x5000 and a region at
      // 0x4000 of length 0x3000, 0x2000 bytes remain and the offset grows by 0x1000.
      if (start < cursor)
        {
          offset += cursor - start;
          length -= cursor - start;
          start = cursor;
        }
      if (length > end - start)
        length = end - start;
      // Gaps between regions survive, since the target follows from start and not from the bytes
      // moved so far.
      q7_umword_t target = to + (start - from);
      long const a = rm().attach_named(&target, length, (flags & 0xffff) | Rm_in_area,
                                       Q7::Cap(ds.cap() | ((flags & Rm_w) ? Item_write : Item_read)),
                                       offset, Page_order, Q7::Cap(), nullptr, 0);
      if (a < 0)
        return int(a);
      // The new region's count is taken before the old one is given up, so the dataspace cannot
      // lose its last holder in between. A split leaves two old pieces beside the new region,
      // hence one more count below.
      _alloc->take(ds);
      Q7::Cap old;
      long const d = rm().detach(start, length, &old, Q7::Cap(Q7_TASK_CAP), Detach_moved);
      if (d < 0)
        return int(d);
      if ((d & Detach_how) == Detach_removed)
        _alloc->release(old, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
      else if ((d & Detach_how) == Detach_split)
        _alloc->take(old);
      cursor = start + length;
    }
  return 0;
}

int Vfs::mremap(q7_umword_t old_address, q7_umword_t old_size, q7_umword_t new_size,
                unsigned long flags, q7_umword_t *address)
{
  bool const fixed = flags & Mremap_fixed;
  bool const may_move = flags & Mremap_maymove;
  if ((fixed && !may_move) || (old_address & Page_mask) || !old_size || !new_size ||
      old_size > ~Page_mask || new_size > ~Page_mask)
    return -Einval;
  old_size = round_up(old_size);
  new_size = round_up(new_size);
  // Going from 0x3000 to 0x1000 unmaps 0x2000 bytes from old_address + 0x1000; an equal size
  // changes nothing.
  if (!fixed && new_size <= old_size)
    {
      *address = old_address;
      return new_size < old_size ? munmap(old_address + new_size, old_size - new_size) : 0;
    }

  long error;
  bool old_area = reserve_exact(old_address, old_size, &error);
  if (error < 0 && !old_area)
    return -Einval;
  q7_umword_t target = old_address;
  bool move = false;
  bool growth_area = false;
  int result = 0;
  if (fixed)
    {
      target = *address;
      if ((target & Page_mask) || !reserve_exact(target, new_size, &error))
        {
          if (old_area)
            rm().free_area(old_address);
          // Alignment is tested again because an unaligned target never reached the reservation,
          // and error still holds the earlier result.
          return (target & Page_mask) ? -Einval : int(error);
        }
      growth_area = true;
      move = true;
    }
  else
    {
      q7_umword_t const grow_at = old_address + old_size, d = new_size - old_size;
      growth_area = reserve_exact(grow_at, d);
      q7_umword_t start = grow_at, length = d, rflags = 0;
      uint64_t offset;
      Q7::Cap ds;
      long const found = (growth_area || may_move)
                           ? rm().find(&start, &length, &offset, &rflags, &ds) : -Enomem;
      if (!growth_area && !may_move)
        result = -Enomem;
      else if (found == -Enoent || (found >= 0 && (rflags & Rm_in_area)))
        {
          if (old_area)
            rm().free_area(old_address);
          // Growing in place needs no move, and clearing this keeps the end of the method from
          // freeing the area twice.
          old_area = false;
        }
      else if (!may_move)
        result = -Enomem;
      else
        {
          if (growth_area)
            rm().free_area(grow_at);
          target = 0x1000;
          // The new area spans the whole new size, as the old regions and the growth must lie in
          // one piece.
          growth_area = rm().reserve_area(&target, new_size, Rm_search, Page_order) == 0;
          if (!growth_area)
            result = -Enomem;
          move = growth_area;
        }
    }
  if (!result && move && old_area)
    result = move_regions(old_address, old_size, target);
  if (!result)
    {
      Anon anon{ Counted_cap(Q7::Cap(), nullptr), 0 };
      // Only the difference is allocated: growing 0x2000 to 0x5000 attaches 0x3000 bytes at target
      // + 0x2000.
      result = alloc_anon_memory(new_size - old_size, &anon);
      q7_umword_t at = target + old_size;
      if (!result)
        {
          long const a = rm().attach_named(&at, new_size - old_size, Growth_flags,
                                           Q7::Cap(anon.ds.cap().cap() | Item_write),
                                           anon.offset, Page_order, Q7::Cap(), nullptr, 0);
          if (a < 0)
            {
              anon.ds.release();
              result = int(a);
            }
        }
    }
  // Reached on success and failure alike. The area starts at target when the mapping moved, else
  // right behind the old range.
  if (growth_area)
    rm().free_area(fixed || move ? target : old_address + old_size);
  if (old_area)
    rm().free_area(old_address);
  if (!result)
    *address = target;
  return result;
}

}
