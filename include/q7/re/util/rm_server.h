#pragma once
// The server side of the region-map protocol (0x4005) over a region map.
// MAP derives from this class and from a Region_map; it may shadow any
// op_ function or attach_handler with its own (the root task's map does),
// and the server calls MAP's.

#include "q7/re/util/region_map.h"
#include "q7/re/util/rm_request.h"

namespace Vorq::Util {

template<typename MAP>
class Rm_server
{
public:
  enum : q7_umword_t
  {
    Item_local_mask = 0x3e,     // bits 1 to 5 of an item's first word
    Item_local = 0x3e,          // the sender's own capability, in local form
    Sel_mask = 0xfff,
  };
  enum : unsigned { Find_words = 7, Area_flag = Attach_in_area };

  // Answers one request of label 0x4005.
  q7_msgtag_t rm_dispatch(q7_msgtag_t tag, q7_utcb *u)
  {
    if (long e = rm_check_request(tag, u))
      return rm_error(e);
    MAP *m = self();
    switch (u->mr[0])
      {
      case Rm_attach: return m->op_attach(tag, u);
      case Rm_detach: return m->op_detach(u);
      case Rm_find: return m->op_find(u);
      case Rm_reserve_area: return m->op_reserve_area(u);
      case Rm_free_area: return rm_error(m->free_area(u->mr[1]));
      case Rm_get_regions: return list_reply(m->regions(), u);
      case Rm_get_areas: return list_reply(m->areas(), u);
      default: return m->op_get_info(u);
      }
  }

  // The debug dump (label -32768).
  q7_msgtag_t rm_debug_dump(q7_msgtag_t tag)
  {
    if (!q7_msgtag_words(tag))
      return rm_error(Q7::Err_msg_too_short);
    self()->dump();
    return rm_error(0);
  }

  // The handler of an attached region: the dataspace as a capability the
  // sender holds in the task it shares with this server.
  template<typename HANDLER>
  long attach_handler(Rm_attach_args const &a, HANDLER *h) const
  {
    using Memory = typename HANDLER::Memory;
    Memory mem{};
    if (!(a.flags & Region_reserved))
      {
        if (!a.items || (a.item[0] & Item_local_mask) != Item_local)
          return -2;
        mem = Memory(a.item[1] & ~q7_umword_t(Sel_mask));
      }
    *h = HANDLER(mem, a.client_cap, a.offset, uint16_t(a.flags & Attach_region_mask));
    return 0;
  }

  q7_msgtag_t op_attach(q7_msgtag_t tag, q7_utcb *u)
  {
    Rm_attach_args a;
    if (long e = rm_decode_attach(tag, u, &a))
      return rm_error(e);
    MAP *m = self();
    typename MAP::Handler h;
    if (long e = m->attach_handler(a, &h))
      return rm_error(e);
    if (a.size < Rm_page_size)
      return rm_error(Err_rm_inval);
    q7_umword_t start = a.start;
    if (long e = m->attach(&start, a.size, h, a.flags, a.align, a.name, a.name_len,
                           a.name_offset))
      return rm_error(e);
    u->mr[0] = start;
    return q7_msgtag(0, 1, 0, 0);
  }

  q7_msgtag_t op_detach(q7_utcb *u)
  {
    typename MAP::Detached d;
    long const r = self()->detach(u->mr[1], u->mr[2], u->mr[3], &d);
    if (r < 0)
      return rm_error(r);
    u->mr[0] = d.part.start;
    u->mr[1] = d.part.size();
    u->mr[2] = d.cap;
    return q7_msgtag(int(r), 3, 0, 0);
  }

  // The region meeting the range, else the area meeting it.
  q7_msgtag_t op_find(q7_utcb *u)
  {
    MAP *m = self();
    q7_umword_t const a = u->mr[1], size = u->mr[2];
    q7_umword_t const last = size && size - 1 <= ~a ? a + size - 1 : size ? ~q7_umword_t(0) : a;
    unsigned extra = 0;
    auto *r = m->find_region(a, last);
    if (!r)
      {
        r = m->find_area(a, last);
        extra = Area_flag;
      }
    if (!r)
      return rm_error(-2);
    u->mr[0] = r->range.start;
    u->mr[1] = r->range.size();
    u->mr[2] = r->handler.flags() | extra;
    put_offset(u, r->handler.offset());
    u->mr[6] = r->handler.memory().cap();
    return q7_msgtag(0, Find_words, 0, 0);
  }

  q7_msgtag_t op_reserve_area(q7_utcb *u)
  {
    q7_umword_t start = u->mr[1];
    unsigned char const align = reinterpret_cast<unsigned char const *>(u->mr)[16];
    if (long e = self()->reserve_area(&start, u->mr[2], u->mr[3], align))
      return rm_error(e);
    u->mr[0] = start;
    return q7_msgtag(0, 1, 0, 0);
  }

  q7_msgtag_t op_get_info(q7_utcb *u)
  {
    auto const *r = self()->find_region(u->mr[1], u->mr[1]);
    if (!r)
      return rm_error(-2);
    return rm_info_reply(u, r->name, r->name_len, r->name_offset);
  }

private:
  MAP *self() { return static_cast<MAP *>(this); }
  MAP const *self() const { return static_cast<MAP const *>(this); }

  static void put_offset(q7_utcb *u, uint64_t o)
  {
    u->mr[4] = q7_umword_t(o);
    u->mr[5] = q7_umword_t(o >> 32);
  }

  template<typename TREE>
  q7_msgtag_t list_reply(TREE const &t, q7_utcb *u)
  {
    Region_range ranges[MAP::Max_listed];
    unsigned const n = self()->list(t, u->mr[1], ranges);
    for (unsigned i = 0; i < n; ++i)
      {
        u->mr[2 * i] = ranges[i].start;
        u->mr[2 * i + 1] = ranges[i].end;
      }
    return q7_msgtag(int(n), 2 * n, 0, 0);
  }
};

}
