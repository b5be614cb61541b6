/*
 * Carries out the ELF loader's requests on dataspaces and region maps through the operations
 * object, with the start info supplying flags and addresses. Most failures are thrown as runtime
 * errors; a view outside its dataspace gives null, a failed reservation returns its code, and a
 * failed detach is only printed. The start info is shared with the caller and is also written to,
 * so the stack address has to be read after the stack is allocated.
 */
#include "local_app_model.h"

#include "q7/dbg.h"
#include "q7/runtime_error.h"

namespace Rilo {

namespace {

enum : std::uint32_t
{
  Page = 0x1000,
  Page_order = 12,
  Region_x = 0x1,
  Region_w = 0x2,
  Region_r = 0x4,
  Attach_search = 0x20000,
  Attach_eagerly = 0x80000,
  Stack_flags = Attach_search | Region_r | Region_w,
  Kip_flags = Region_r | Region_x,
  Ds_rights_read = 0x4,
  Ds_rights_write = 0x1,
  Mem_alloc_flag = 0x2,
};

Vorq::Error_printer const errors{ Vorq::Error_printer::Error, "vorq_rilo" };

[[noreturn]] void fail(long e, char const *text)
{
  throw Q7::Runtime_error(e, text);
}

}

Local_app_model::Local_app_model(Local_ops &ops, Ldr::Prog_start_info &info)
: _ops(ops), _info(info)
{
  _info.pie_search_start = Pie_search_start;
  // Derived once, so the loader flags have to be final before this object is built.
  _info.copy_segments = _info.loader_flags & Ldr_copy_segments;
}

std::uint8_t const *Local_app_model::local_attach_ds(Dataspace d, std::uint32_t size,
                                                     std::uint32_t offset)
{
  // The file's own checks keep every view inside it; one that is not has
  // no bytes to show.
  if (!size || std::uint64_t(offset) + size > _ops.ds_size(d))
    return nullptr;
  std::uint32_t const first = offset & ~(Page - 1);
  // Attaching works on whole pages: offset 0x1234 with size 0x2000 gives first 0x1000 and span
  // 0x3000, and the caller gets start + 0x234. The sums are 64-bit so that an offset near 4 GiB
  // cannot wrap.
  std::uint64_t const span = (std::uint64_t(offset) + size - first + Page - 1) & ~std::uint64_t(Page - 1);
  q7_umword_t start = Local_view_hint;
  if (long e = _ops.attach(&start, q7_umword_t(span), Attach_search | Region_r,
                           Q7::Cap(d.cap() | Ds_rights_read), first, Page_order, "[local-ds]",
                           first);
      e < 0)
    fail(e, "vorq_rilo: ELF loader: attach temporary VMA");
  return reinterpret_cast<std::uint8_t const *>(start + (offset - first));
}

// The core gives its views back from destructors, where a throw would end
// the loader: a view that will not go is reported and left.
void Local_app_model::local_detach_ds(std::uint8_t const *p, std::uint32_t)
{
  // The pointer handed out lies in the view's first page, so rounding it down recovers the attach
  // address without the size.
  auto const a = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(Page - 1);
  if (long e = _ops.detach(q7_umword_t(a)); e < 0)
    errors.printf("vorq_rilo: ELF loader: detach temporary VMA: %ld\n", e);
}

Local_app_model::Dataspace Local_app_model::alloc_ds(std::uint32_t size)
{
  Q7::Cap const c = _ops.alloc_cap();
  if (!c.is_valid())
    fail(-12, "vorq_rilo: ELF loader: could not allocate capability");
  q7_umword_t const flags = (_info.loader_flags & Ldr_alloc_flag) ? q7_umword_t(Mem_alloc_flag) : 0;
  // On failure the slot goes back before the throw, as the caller never learns of it; on success
  // the capability is the caller's.
  if (long e = _ops.alloc_ds(c, size, flags); e < 0) {
    _ops.free_cap(c);
    fail(e, "vorq_rilo: Loading writable ELF segment.");
  }
  return c;
}

void Local_app_model::copy_ds(Dataspace dst, std::uint32_t dst_offset, Dataspace src,
                              std::uint32_t src_offset, std::uint32_t size)
{
  if (long e = _ops.copy_in(dst, dst_offset, src, src_offset, size); e < 0)
    fail(e, "vorq_rilo: Copy-in failed.");
}

void Local_app_model::prog_attach_ds(std::uint32_t addr, std::uint32_t size, Dataspace ds,
                                     std::uint32_t offset, unsigned flags, char const *name,
                                     std::uint32_t name_offset, char const *error)
{
  if (_info.loader_flags & Ldr_map_eagerly)
    flags |= Attach_eagerly;
  // The capability carries the write right only if the region is writable: 0x4 for read-only
  // segments, 0x5 for writable ones.
  q7_umword_t const rights = Ds_rights_read | ((flags & Region_w) ? q7_umword_t(Ds_rights_write) : 0);
  q7_umword_t start = addr;
  if (long e = _ops.attach(&start, size, flags, Q7::Cap(ds.cap() | rights), offset, Page_order,
                           name, name_offset);
      e < 0)
    fail(e, error);
}

long Local_app_model::prog_reserve_area(std::uint32_t *start, std::uint32_t size, unsigned flags,
                                        unsigned char align)
{
  q7_umword_t s = *start;
  long const e = _ops.reserve_area(&s, size, flags, align);
  // The caller's start changes only on success, and positive results are folded into 0.
  if (e >= 0)
    *start = s;
  return e < 0 ? e : 0;
}

Local_app_model::Dataspace Local_app_model::open_file(char const *name)
{
  Q7::Cap c;
  // The file name serves as the error text, so the message tells which file could not be opened.
  if (long e = _ops.open(name, &c); e < 0)
    fail(e, name);
  return c;
}

void Local_app_model::alloc_stack()
{
  Q7::Cap const c = _ops.alloc_cap();
  if (!c.is_valid())
    fail(-12, "");
  if (long e = _ops.alloc_ds(c, _info.stack_size, 0); e < 0) {
    _ops.free_cap(c);
    fail(e, "");
  }
  q7_umword_t flags = Stack_flags;
  if (_info.loader_flags & Ldr_map_eagerly)
    flags |= Attach_eagerly;
  // The configured address is only a wish, because the flags include the search; the place really
  // taken is written back below for whoever computes the stack pointer.
  q7_umword_t start = _info.stack_addr;
  if (long e = _ops.attach(&start, _info.stack_size, flags,
                           Q7::Cap(c.cap() | Ds_rights_read | Ds_rights_write), 0, Page_order,
                           "[stack]", 0);
      e < 0)
    fail(e, "vorq_rilo: Attach application stack.");
  _info.stack_addr = std::uint32_t(start);
}

void Local_app_model::attach_kip(Q7::Cap kip_ds, std::uint32_t own_kip)
{
  // When the program is to see the page at the loader's own address, nothing is attached.
  // Otherwise the attach asks for exactly kip_address, without a search, readable and executable
  // but not writable.
  if (_info.kip_address == own_kip)
    return;
  q7_umword_t start = _info.kip_address;
  if (long e = _ops.attach(&start, Page, Kip_flags, Q7::Cap(kip_ds.cap() | Ds_rights_read), 0,
                           Page_order, "[KIP]", 0);
      e < 0)
    fail(e, "attaching KIP segment");
}

}
