/*
 * Serves the region map by message label: map requests go to the inherited protocol code, while
 * faults and exceptions are checked for length and passed to the fault service. The mapper,
 * printer and view come from the fault setup, whose pointers are used unchecked, so it has to be
 * set before the first fault arrives. Detaching adds a guard for pager regions, a counter and a
 * listener call to the inherited operation.
 */
#include "loader_map.h"

#include <cstring>

#include "q7/dbg.h"
#include "q7/protocols.h"

namespace Rilo {

namespace {

enum : unsigned { Fault_words = 2, Exception_words = 22 };

Q7::Type_info const rm_type = { nullptr, nullptr, 0, Loader_map::Proto_rm };
Q7::Type_info const pager_type = { nullptr, nullptr, 0, Label_page_fault };
Q7::Type_info const io_type = { nullptr, nullptr, 0, Label_io_fault };
Q7::Type_info const exc_type = { nullptr, nullptr, 0, Label_exception };
Q7::Type_info const debug_type = { nullptr, nullptr, 0, Loader_map::Proto_debug };
Q7::Type_info const *const map_bases[] = { &rm_type, &pager_type, &io_type, &exc_type,
                                           &debug_type };
// The 5 is the number of entries in map_bases and has to change along with it.
Q7::Type_info const map_type = { &typeid(Loader_map), map_bases, 5, Loader_map::Proto_rm };

q7_msgtag_t label_only(long label)
{
  return q7_msgtag(int(label), 0, 0, 0);
}

bool fits(q7_msgtag_t tag, unsigned needed)
{
  return message_fits(q7_msgtag_words(tag), q7_msgtag_items(tag), needed);
}

}

Q7::Type_info::Demand_t Loader_map::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  d.caps = 1;
  return d;
}

q7_msgtag_t Loader_map::op_detach(q7_utcb *u)
{
  q7_msgtag_t const r = Rm_server<Loader_map>::op_detach(u);
  // The count rises before the listener runs, so the listener sees the new value. Both happen even
  // when the detach returned an error.
  ++_detaches;
  if (_detached)
    _detached(_detached_arg);
  return r;
}

long Loader_map::detach(q7_umword_t a, q7_umword_t size, unsigned flags, Detached *out)
{
  if (!(flags & Vorq::Util::Detach_overlap) && size)
    {
      // A range that would run past the top of the address space is cut off there: for a =
      // 0xfffff000 and size 0x2000, 0x1fff exceeds ~a = 0xfff, so last becomes the highest
      // address.
      q7_umword_t const last = size - 1 > ~a ? ~q7_umword_t(0) : a + size - 1;
      for (Record const *r = find_region(a, last); r; r = find_region(r->range.end + 1, last))
        {
          if (r->handler.flags() & Vorq::Util::Region_pager)
            return Err_access;
          // Stopping here also keeps range.end + 1 from wrapping to 0, which would restart the
          // search at the bottom of the map.
          if (r->range.end >= last)
            break;
        }
    }
  return Map_core::detach(a, size, flags, out);
}

namespace {

// The region of a record as the fault decision sees it.
Fault_region fault_region(Map_core::Record const &r)
{
  Vorq::Region_handler const &h = r.handler;
  return Fault_region{ r.range.start, r.range.end, h.flags(), h.memory().is_valid(),
                       std::uint32_t(h.offset()), h.memory().cap() };
}

}

bool Loader_map::region_at(q7_umword_t address, Fault_region *out) const
{
  Record const *r = find_region(address, address);
  if (!r)
    return false;
  *out = fault_region(*r);
  return true;
}

// Inline in both, with the lookup: the program's faults wait for it.
[[gnu::always_inline]] inline long Loader_map::serve_here(Page_fault const &f, bool check_rights)
{
  Fault_region region;
  Record const *r = find_region(f.word, f.word);
  if (r)
    region = fault_region(*r);
  // A null region tells the fault service that nothing is attached at the address; region stays
  // unset in that case and must not be read.
  bool const found = r;
  Fault_context const ctx{ *_faults.mapper, *_faults.printer, Vorq::Dbg::level };
  return serve_page_fault(ctx, f, found ? &region : nullptr, check_rights);
}

long Loader_map::serve(Page_fault const &f, bool check_rights)
{
  return serve_here(f, check_rights);
}

q7_msgtag_t Loader_map::page_fault(q7_msgtag_t tag, q7_utcb *u)
{
  if (!fits(tag, Fault_words))
    return label_only(Msg_too_short);
  // A negative result becomes the reply label; the value of any other result is dropped.
  long const r = serve_here(Page_fault{ u->mr[0], u->mr[1] }, true);
  if (r < 0)
    return label_only(r);
  // The memory is in the task already: an empty send item ends the fault.
  u->mr[0] = 0;
  u->mr[1] = 0;
  return q7_msgtag(0, 0, 1, 0);
}

q7_msgtag_t Loader_map::io_fault(q7_msgtag_t tag, q7_utcb *u)
{
  if (!fits(tag, Fault_words))
    return label_only(Msg_too_short);
  return label_only(serve_io_fault(*_faults.printer, u->mr[0], u->mr[1]));
}

q7_msgtag_t Loader_map::exception(q7_msgtag_t tag, q7_utcb *u)
{
  if (!fits(tag, Exception_words))
    return label_only(Msg_too_short);
  return label_only(serve_exception(*_faults.printer, Vorq::Dbg::level, _faults.view, u->mr));
}

namespace {

// Sends debug lines out as errors too, so a report made through it does not depend on how the
// printer treats debug output.
struct Error_lines : Fault_printer
{
  Fault_printer &to;
  explicit Error_lines(Fault_printer &p) : to(p) {}
  void debug(char const *line) override { to.error(line); }
  void error(char const *line) override { to.error(line); }
};

}

q7_msgtag_t Loader_map::unhandled_exception(q7_msgtag_t tag, q7_utcb *u)
{
  if (!fits(tag, Exception_words))
    return label_only(Msg_too_short);
  report_unhandled(u->mr);
  return label_only(No_reply);
}

void Loader_map::report_unhandled(std::uint32_t const *words)
{
  // The fixed level Debug_warn replaces the current debug level, which exception() uses for the
  // same service.
  Error_lines lines(*_faults.printer);
  serve_exception(lines, Debug_warn, _faults.view, words);
}

// The label argument is ignored: the message tag alone selects the handler, and an unknown
// protocol gets -39.
q7_msgtag_t Loader_map::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  switch (q7_msgtag_label(tag)) {
  case Proto_rm: return rm_dispatch(tag, u);
  case Label_page_fault: return page_fault(tag, u);
  case Label_io_fault: return io_fault(tag, u);
  case Label_exception: return exception(tag, u);
  case Proto_debug: return rm_debug_dump(tag);
  case Q7_PROTO_META: return Q7::handle_meta_request(map_type, tag, u);
  default: return label_only(-39);
  }
}

void kip_map_limits(unsigned char const *kip, q7_umword_t *lower, q7_umword_t *upper)
{
  enum : unsigned
  {
    Kip_size = 4096,
    Mem_info = 0x54,
    Desc_bytes = 8,
    Virtual_bit = 1u << 9,
    Type_mask = 0xf,
    Conventional = 1,
    Low_bits = 0x3ff,
  };
  *lower = 0;
  *upper = ~q7_umword_t(0);
  std::uint32_t info, w[2];
  std::memcpy(&info, kip + Mem_info, 4);
  // The upper half of info is the table's offset and the lower half its entry count: 0x00900003
  // means 3 entries at 0x90. The count is capped at what fits in the page, here 494, so no entry
  // is read past its end.
  unsigned const offset = info >> 16;
  if (offset >= Kip_size)
    return;
  unsigned const room = (Kip_size - offset) / Desc_bytes;
  unsigned const count = (info & 0xffff) < room ? (info & 0xffff) : room;
  for (unsigned i = 0; i < count; ++i) {
    std::memcpy(w, kip + offset + i * Desc_bytes, sizeof w);
    // The low 10 bits carry flags, not address: w[0] = 0x1201 has the virtual bit and type 1 and
    // gives lower 0x1000, while w[1] = 0xbffffc00 gives upper 0xbfffffff. A later match overwrites
    // an earlier one.
    if ((w[0] & Virtual_bit) && (w[0] & Type_mask) == Conventional) {
      *lower = w[0] & ~q7_umword_t(Low_bits);
      *upper = w[1] | Low_bits;
    }
  }
}

}
