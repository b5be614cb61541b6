// Memory mappings: regions of the program's region map over anonymous
// memory (dataspaces of the memory allocator, small ones carved from a
// shared pool) or over a file's dataspace. Every region holds one count of
// its dataspace's slot; detaching settles the counts.

#include <string.h>

#include "q7/re/dataspace.h"
#include "q7/re/mem_alloc.h"
#include "q7/re/rm.h"
#include "q7/re/vfs/vfs.h"

namespace Vorq::Vfs {

namespace {

enum : unsigned
{
  Rm_x = 0x1,
  Rm_w = 0x2,
  Rm_r = 0x4,
  Rm_clear_on_detach = 0x200,
  Rm_search = 0x20000,
  Rm_in_area = 0x40000,
  Growth_flags = Rm_in_area | Rm_clear_on_detach | Rm_r | Rm_w | Rm_x,
  Detach_counted = 1,
  Detach_moved = 5,            // the memory stays: it lives on at the new place
  Detach_whole = 2,
  Detach_how = 3,
  Detach_removed = 0,
  Detach_split = 2,
  Detach_more = 4,
  Page_order = 12,
  Item_read = 4,
  Item_write = 5,
  Lowest_hint = 0x1000,
};

constexpr q7_umword_t Page_mask = Page_size - 1;

bool page_aligned(q7_umword_t a) { return !(a & Page_mask); }

// length rounded up to whole pages; false when that wraps or is empty.
bool whole_pages(q7_umword_t length, q7_umword_t *size)
{
  if (!length || length > ~Page_mask)
    return false;
  *size = (length + Page_mask) & ~Page_mask;
  return true;
}

Vorq::Rm rm() { return Vorq::Rm(Q7::Cap(the_vfs->env().rm)); }
Q7::Cap own_task() { return Q7::Cap(Q7_TASK_CAP); }

// A dataspace as an attach item, with the rights the region needs.
Q7::Cap item(Q7::Cap ds, bool writable)
{
  return Q7::Cap(ds.cap() | (writable ? Item_write : Item_read));
}

unsigned rights_of(unsigned long prot)
{
  unsigned r = 0;
  if (prot & Prot_read)
    r |= Rm_r;
  if (prot & Prot_write)
    r |= Rm_w;
  if (prot & Prot_exec)
    r |= Rm_x;
  return r;
}

// One more holder of a slot the allocator counts.
Counted_cap counted_copy(Counted_cap const &c)
{
  if (c.allocator())
    c.allocator()->take(c.cap());
  return c;
}

}

int Vfs::new_anon_dataspace(q7_umword_t size, Counted_cap *out)
{
  Q7::Cap const slot = _alloc->alloc();
  if (!slot.is_valid())
    return -Enomem;
  Counted_cap ds(slot, _alloc);
  long const r = Vorq::Mem_alloc(Q7::Cap(_env->mem_alloc)).alloc(size, slot, 0, 0);
  if (r < 0)
    {
      ds.release();
      return int(r);
    }
  *out = ds;
  return 0;
}

// A pool dataspace that is full stays alive as long as regions hold it.
// The range is the caller's once taken: threads commit theirs at once.
int Vfs::take_from_pool(q7_umword_t size, Anon *out)
{
  Util::Thread_lock_guard l(_pool_lock);
  if (!_pool.cap().is_valid() || _pool_used + size > Pool_size)
    {
      Counted_cap fresh(Q7::Cap(), nullptr);
      if (int e = new_anon_dataspace(Pool_size, &fresh))
        return e;
      _pool.release();
      _pool = fresh;
      _pool_used = 0;
    }
  out->ds = counted_copy(_pool);
  out->offset = _pool_used;
  _pool_used += size;
  return 0;
}

// A range whose commit fails is not handed out again.
int Vfs::alloc_anon_memory(q7_umword_t size, Anon *out)
{
  if (size >= Own_dataspace_size)
    {
      if (int e = new_anon_dataspace(size, &out->ds))
        return e;
      out->offset = 0;
    }
  else if (int e = take_from_pool(size, out))
    return e;
  if (_commit)
    if (long e = Vorq::Dataspace(out->ds.cap()).allocate(out->offset, size))
      {
        out->ds.release();
        return int(e);
      }
  return 0;
}

int Vfs::reserve(q7_umword_t *start, q7_umword_t size, unsigned flags)
{
  return int(rm().reserve_area(start, size, flags, Page_order));
}

// A region that goes away whole gives its count back; one split in two
// counts twice now.
int Vfs::detach_range(q7_umword_t address, q7_umword_t length)
{
  q7_umword_t size;
  if (!page_aligned(address) || !whole_pages(length, &size))
    return -Einval;
  for (;;)
    {
      Q7::Cap ds;
      long const r = rm().detach(address, size, &ds, own_task(), Detach_counted);
      if (r < 0)
        return int(r);
      if ((r & Detach_how) == Detach_removed)
        _alloc->release(ds, own_task(), Q7_UNMAP_SELF);
      else if ((r & Detach_how) == Detach_split)
        {
          _alloc->take(ds);
          return 0;
        }
      if (!(r & Detach_more))
        return 0;
    }
}

// The file's dataspace, and how many bytes of the mapping it holds. A
// private mapping placed anywhere may reach past the file's end: a dynamic
// loader's first mapping of a library takes its whole load span so, and
// maps the segments over it later. Its part past the end stays zeroed
// anonymous memory. Every other mapping lies inside the file.
int Vfs::file_dataspace(int fd, q7_umword_t size, uint64_t byte_offset, bool may_pass_end,
                        Q7::Cap *ds, char const **name, q7_umword_t *covered)
{
  Ref<File> f = get_file(fd);
  if (!f)
    return -Ebadf;
  *ds = f->data_space();
  if (!ds->is_valid())
    return -Einval;
  uint64_t const ds_size = (Vorq::Dataspace(*ds).size() + Page_mask) & ~uint64_t(Page_mask);
  if (ds_size >= size + byte_offset)
    *covered = size;
  else if (may_pass_end && byte_offset < ds_size)
    *covered = q7_umword_t(ds_size - byte_offset);
  else
    return -Einval;
  // The name lives in the file, which the descriptor table keeps.
  *name = f->name();
  return 0;
}

// Copies the file range into the anonymous memory, by the server or by
// hand through two temporary mappings.
int Vfs::copy_private(Q7::Cap file_ds, uint64_t byte_offset, q7_umword_t size, Anon const &anon,
                      bool *by_hand)
{
  long const r = Vorq::Dataspace(anon.ds.cap())
                   .copy_in(anon.offset, item(file_ds, false), byte_offset, size);
  *by_hand = r == -Einval;
  if (!*by_hand)
    return int(r);
  q7_umword_t src = 0, dst = 0;
  if (long e = rm().attach_named(&src, size, Rm_search | Rm_r, item(file_ds, false), byte_offset,
                                 Page_order, Q7::Cap(), nullptr, 0))
    return int(e);
  long const e = rm().attach_named(&dst, size, Rm_search | Rm_r | Rm_w, item(anon.ds.cap(), true),
                                   anon.offset, Page_order, Q7::Cap(), nullptr, 0);
  if (e >= 0)
    {
      memcpy(reinterpret_cast<void *>(dst), reinterpret_cast<void const *>(src), size);
      rm().detach(dst, 1, nullptr, own_task(), Detach_whole);
    }
  rm().detach(src, 1, nullptr, own_task(), Detach_whole);
  return e < 0 ? int(e) : 0;
}

// Places the region; an area reserved for a fixed placement goes again,
// but never one the caller had reserved there before.
int Vfs::attach_mapping(q7_umword_t base, q7_umword_t size, unsigned long prot,
                        unsigned long flags, unsigned rm_flags, Counted_cap ds, uint64_t ds_offset,
                        char const *name, uint64_t recorded_offset, q7_umword_t *out)
{
  q7_umword_t address;
  bool reserved = false;
  if (flags & Map_fixed)
    {
      q7_umword_t s = base;
      reserved = reserve(&s, size, 0) == 0;
      int const d = detach_range(base, size);
      if (d != 0 && d != -Enoent)
        {
          if (reserved)
            rm().free_area(base);
          ds.release();
          return d;
        }
      rm_flags |= Rm_in_area;
      address = base;
    }
  else
    {
      address = base < Lowest_hint ? q7_umword_t(Lowest_hint) : base;
      rm_flags |= Rm_search;
    }
  rm_flags |= rights_of(prot);
  long const r = rm().attach_named(&address, size, rm_flags, item(ds.cap(), prot & Prot_write),
                                   ds_offset, Page_order, Q7::Cap(), name, recorded_offset);
  if (reserved)
    rm().free_area(base);
  if (r < 0)
    {
      ds.release();
      return int(r);
    }
  *out = address;
  return 0;
}

// A length of 0 or one that wraps is refused, and a fixed placement is
// honoured for reservations too.
int Vfs::mmap2(q7_umword_t address, q7_umword_t length, unsigned long prot, unsigned long flags,
               int fd, q7_umword_t page_offset, q7_umword_t *out)
{
  if ((flags & Map_fixed) && !page_aligned(address))
    return -Einval;
  q7_umword_t const in_page = address & Page_mask;
  q7_umword_t size;
  if (length > ~in_page || !whole_pages(length + in_page, &size))
    return -Einval;
  q7_umword_t const base = address & ~Page_mask;
  if (size - 1 > ~base)
    return -Einval;

  if ((flags & Map_reserve_only) || !prot)
    {
      bool const fixed = flags & Map_fixed;
      q7_umword_t start = base;
      if (int e = reserve(&start, size, fixed ? 0 : unsigned(Rm_search)))
        return e;
      *out = start;
      return 0;
    }

  Anon anon{ Counted_cap(Q7::Cap(), nullptr), 0 };
  bool const anonymous = flags & Map_anonymous;
  bool const private_copy = (flags & Map_private) || anonymous;
  if (private_copy)
    if (int e = alloc_anon_memory(size, &anon))
      return e;
  if (anonymous)
    return attach_mapping(base, size, prot, flags, Rm_clear_on_detach, anon.ds, anon.offset,
                          "[anon]", anon.offset, out);

  Q7::Cap file_ds;
  char const *name;
  q7_umword_t covered;
  uint64_t const byte_offset = uint64_t(page_offset) * Page_size;
  bool const may_pass_end = private_copy && !(flags & Map_fixed);
  if (int e = file_dataspace(fd, size, byte_offset, may_pass_end, &file_ds, &name, &covered))
    {
      anon.ds.release();
      return e;
    }
  if (!private_copy)
    {
      _alloc->take(file_ds);
      return attach_mapping(base, size, prot, flags, 0, Counted_cap(file_ds, _alloc),
                            byte_offset, name, 0, out);
    }
  bool by_hand;
  if (int e = copy_private(file_ds, byte_offset, covered, anon, &by_hand))
    {
      anon.ds.release();
      return e;
    }
  return attach_mapping(base, size, prot, flags, Rm_clear_on_detach, anon.ds, anon.offset,
                        by_hand ? "[mmap-private]" : name, byte_offset, out);
}

// The length is rounded before it is compared with an area, and a range
// with nothing mapped is unmapped already.
int Vfs::munmap(q7_umword_t address, q7_umword_t length)
{
  q7_umword_t size;
  if (!page_aligned(address) || !whole_pages(length, &size))
    return -Einval;
  Vorq::Rm::Range const *areas;
  long const n = rm().get_areas(address, &areas);
  if (n > 0 && areas[0].start == address && areas[0].end + 1 - areas[0].start == size)
    rm().free_area(address);
  int const r = detach_range(address, size);
  return r == -Enoent ? 0 : r;
}

// A mapping keeps the rights it was made with. Where nothing is mapped
// yet (a range reserved without access, as the C library reserves a
// thread's stack with its guard), writing brings fresh anonymous memory.
int Vfs::mprotect(q7_umword_t address, q7_umword_t length, unsigned long prot)
{
  if (!(prot & Prot_write))
    return 0;
  q7_umword_t at = address, size = length, rm_flags;
  uint64_t offset;
  Q7::Cap ds;
  // find answers an area (flagged) only where no region meets the range.
  if (rm().find(&at, &size, &offset, &rm_flags, &ds) >= 0 && !(rm_flags & Rm_in_area))
    return -Eperm;
  q7_umword_t out;
  return mmap2(address, length, prot, Map_fixed | Map_anonymous | Map_private, -1, 0, &out);
}

}
