/*
 * Serves a program's address space by message label: region requests go to the shared server,
 * while a page fault is looked up in the region records and answered with a mapping from the
 * region's dataspace. Regions name their dataspace through references registered with it, so a
 * fault after its end finds no memory instead of following a stale pointer. Requests that cannot
 * be met get an error answer, page faults among them with a debug line when that output is on.
 */
#include "region_map.h"
#include "error_codes.h"

#include <typeinfo>

#include "kernel_ops.h"
#include "kip_view.h"
#include "kiv_dbg.h"
#include "q7/protocols.h"
#include "q7/re/rm.h"

namespace Kiv {

namespace {

using namespace Vorq::Util;

enum : long
{
  Proto_page_fault = -2,
  Proto_io_fault = -8,
  Err_no_place = -99,
};

enum : q7_umword_t
{
  Fault_write = 0x2,
  Fault_exec = 0x4,
  Page_mask = 0xfff,
  Rights_byte = 0xff,
  Write_cap = 0x1,           // in a local object's label
  Ds_rights_write = 0xf,
  Ds_rights_read = 0xd,
  Cache_bits = 0x30,
  Reserved_type = 2,
  Io_size_shift = 6,
  Io_size_bits = 0x3f,
  Io_port_shift = 12,
};

Vorq::Dbg const dbg_rm{ 0x2, "KIV", "rm" };

// Meta requests are answered from these records, which list both fault protocols as bases of the
// region map's own, in line with the labels that dispatch accepts.
Q7::Type_info const pager_type = { nullptr, nullptr, 0, Proto_page_fault };
Q7::Type_info const io_pager_type = { nullptr, nullptr, 0, Proto_io_fault };
Q7::Type_info const *const rm_bases[] = { &pager_type, &io_pager_type };
Q7::Type_info const rm_type = { &typeid(Vorq::Rm), rm_bases, 2, Region_map::Protocol };

char const *access_text(q7_umword_t f)
{
  return f & Fault_write ? "write" : f & Fault_exec ? "instruction" : "read";
}

}

Ds_ref &Ds_ref::operator=(Ds_ref const &o)
{
  if (this != &o)
    {
      // The dataspace is read from o before this reference lets go of its own. Each copy registers
      // itself: copying the bare pointer would leave the dataspace unaware of this reference.
      Dataspace *d = o.get();
      reset();
      set(d);
    }
  return *this;
}

void Ds_ref::set(Dataspace *d)
{
  if (d)
    d->add_weak_ref(this);
}

void Ds_ref::reset()
{
  // The dataspace is told first, while target still names it. On an empty reference this changes
  // nothing, so the destructor may call it in either state.
  if (Dataspace *d = get())
    d->remove_weak_ref(this);
  target = nullptr;
}

q7_umword_t Ds_ref::cap() const
{
  Dataspace const *d = get();
  return d ? d->obj_cap().cap() : 0;
}

long Rm_ops::map_info(Rm_handler const &, q7_umword_t *lo, q7_umword_t *hi)
{
  *lo = *hi = 0;
  return 0;
}

void Rm_ops::free(Rm_handler const &h, uint64_t offset, uint64_t size)
{
  // The 64-bit arguments may exceed Addr on a 32-bit machine: an offset beyond it clears nothing,
  // and a larger size is cut to the largest Addr. The result of clear is dropped, as this function
  // has no way to report it.
  Dataspace *d = h.memory().get();
  if (d && h.has(Region_w) && offset <= ~Addr(0))
    (void)d->clear(Addr(offset), Addr(size > ~Addr(0) ? ~Addr(0) : size));
}

Region_map::Region_map(Object_pool *pool, Malloc_container *from, Addr lower, Addr upper,
                       Server_object *behind)
: Server_object(pool, behind), Rm_core(lower, upper, Quota_allocator(from))
{
  q7_umword_t first = 0;
  (void)reserve_area(&first, Rm_page_size, 0, 12);
}

void Region_map::reserve_kip_ranges(Kip_view const &kip)
{
  for (unsigned i = 0; i < kip.mem_desc_count(); ++i)
    {
      Mem_desc const d = kip.mem_desc(i);
      if (d.type != Reserved_type || !d.is_virtual || d.last < d.start)
        continue;
      // The descriptor's last address is inclusive, hence the added one: 0x1000 to 0x1fff gives
      // 0x1000 bytes.
      q7_umword_t s = d.start;
      (void)reserve_area(&s, d.last - d.start + 1, Region_reserved, 12);
    }
}

Q7::Type_info::Demand_t Region_map::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  d.caps = 1;
  return d;
}

q7_msgtag_t Region_map::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  switch (q7_msgtag_label(tag))
    {
    case Protocol:
      return rm_dispatch(tag, u);
    case Proto_page_fault:
      return page_fault(tag, u);
    case Proto_io_fault:
      return io_fault(tag, u);
    case Q7_PROTO_META:
      return Q7::handle_meta_request(rm_type, tag, u);
    default:
      return answer(Err_unknown_proto);
    }
}

long Region_map::attach_handler(Rm_attach_args const &a, Rm_handler *h) const
{
  // A reserved region skips the lookup and keeps a null dataspace, so a fault inside it is
  // answered as unhandled.
  Dataspace *ds = nullptr;
  if (!(a.flags & Region_reserved))
    {
      if (a.flags & Region_pager)
        return Err_invalid;
      Rcv_item const item{ a.item[0], a.item[1], a.items > 0 };
      ds = dynamic_cast<Dataspace *>(item.object());
      if (!ds)
        return Err_noent;
      // The region may ask for no more than both the dataspace and the caller's capability allow.
      // Without Write_cap the mask is 0xd, so a request with bit 0x2 is refused even if the
      // dataspace has it; the cache bits always pass.
      unsigned const keep = item.value & Write_cap ? Ds_rights_write : Ds_rights_read;
      unsigned const allowed = (ds->flags() & keep) | Cache_bits;
      if ((a.flags & Rights_byte) & ~allowed)
        return Err_no_right;
    }
  *h = Rm_handler(Ds_ref(ds), a.client_cap, a.offset, uint16_t(a.flags & Attach_region_mask));
  return 0;
}

// Refuses every lookup request, whatever the message holds.
q7_msgtag_t Region_map::op_find(q7_utcb *)
{
  return answer(Err_no_right);
}

q7_msgtag_t Region_map::page_fault(q7_msgtag_t tag, q7_utcb *u)
{
  if (q7_msgtag_words(tag) < 2)
    return answer(Q7::Err_msg_too_short);
  q7_umword_t const f = u->mr[0], pc = u->mr[1];
  if (dbg_server.is_on())
    dbg_server.printf("page fault: %lx pc=%lx\n", (unsigned long)f, (unsigned long)pc);
  // The low bits of f tell the kind of access. They need no masking here, as they cannot move the
  // address to another page.
  Record const *r = find_region(f, f);
  Dataspace *ds = r ? r->handler.memory().get() : nullptr;
  if (!ds)
    {
      if (dbg_rm.is_on())
        dbg_rm.printf("unhandled %s page fault at 0x%lx pc=0x%lx\n", access_text(f),
                      (unsigned long)f, (unsigned long)pc);
      return answer(Err_nomem);
    }
  uint16_t const flags = r->handler.flags();
  // The region's flags decide here, not the dataspace's: a region attached without write
  // permission stays read-only even over writable memory.
  if ((f & Fault_write) && !(flags & Region_w))
    {
      if (dbg_rm.is_on())
        dbg_rm.printf("write page fault in readonly region at 0x%lx pc=0x%lx\n",
                      (unsigned long)f, (unsigned long)pc);
      return answer(Err_access);
    }
  if ((f & Fault_exec) && !(flags & Region_x))
    {
      if (dbg_rm.is_on())
        dbg_rm.printf("instruction page fault in non-exec region at 0x%lx pc=0x%lx\n",
                      (unsigned long)f, (unsigned long)pc);
      return answer(Err_access);
    }
  // A read maps read-only, so that the first write faults again and a
  // shared page is copied then.
  unsigned const rights = (flags & Rights_byte) & ~unsigned(f & Fault_write ? 0 : Region_w);
  // The offset counts from the region's start: with a start of 0x10000 and a fault at 0x12346,
  // page is 0x2000, to which the region's offset in the dataspace is added.
  Addr const page = (f - r->range.start) & ~Addr(Page_mask);
  Fpage_answer const a = ds->address(Addr(r->handler.offset()) + page, rights, f, r->range.start,
                                     r->range.end);
  if (!a.ok())
    {
      if (dbg_rm.is_on())
        dbg_rm.printf("mapping for page fault failed with error %d at 0x%lx pc=0x%lx\n",
                      int(Err_no_place), (unsigned long)f, (unsigned long)pc);
      return answer(Err_nomem);
    }
  // The first item word places the page in the faulting program's space and carries the region's
  // cache attribute; the second is what the dataspace supplied.
  u->mr[0] = ((r->range.start + page) & ~Addr(Page_mask)) | memory_attribute(flags & Cache_bits)
             | Q7_ITEM_MAP;
  u->mr[1] = a.word0;
  return answer(0, 0, 1);
}

// Never maps a port: the fault is only logged, when warnings are on, and then refused.
q7_msgtag_t Region_map::io_fault(q7_msgtag_t tag, q7_utcb *u)
{
  if (q7_msgtag_words(tag) < 2)
    return answer(Q7::Err_msg_too_short);
  if (dbg_warn.is_on())
    {
      // The field holds the size as a power of two, so 3 prints as 8. Its six bits can exceed what
      // an int can be shifted by, and then 0 is printed.
      unsigned const shift = (u->mr[0] >> Io_size_shift) & Io_size_bits;
      dbg_warn.printf("IO-port-fault: port=0x%lx size=%d pc=0x%lx\n",
                      (unsigned long)(u->mr[0] >> Io_port_shift), shift > 31 ? 0 : 1 << shift,
                      (unsigned long)u->mr[1]);
    }
  return answer(Err_nomem);
}

}
