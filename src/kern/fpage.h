#pragma once
// The flexpage word: a power-of-two sized, size-aligned range of memory
// pages or capability slots, with a type and rights, named by one word. A
// map pairs a send flexpage with a receive window; fit() decides which units
// of the one meet which units of the other.

#include "types/types.h"

class q7_fpage final
{
public:
  enum Type : Mword
  {
    Special = 0,
    Memory = 1,
    Io = 2,
    Obj = 3,
  };

  enum : Mword
  {
    Rights_mask = 0xf,        // bits 0-3
    Type_shift = 4,           // bits 4-5
    Type_mask = 0x3,
    Order_shift = 6,          // bits 6-11: log2 of the size in bytes or slots
    Order_mask = 0x3f,
    Base_shift = 12,          // bits 12-31: page number or capability index
    Whole_space_mask = 0xff0,
    Whole_space_bits = 0xfc0, // order 63 with type 0: every page and every slot
    Page_order = 12,          // a memory flexpage below one page maps nothing
    Max_size_order = 31,      // larger sizes count as 2^31 units
  };

  constexpr explicit q7_fpage(Mword raw) : _raw(raw) {}
  Mword raw() const { return _raw; }

  Mword rights() const { return _raw & Rights_mask; }
  Type type() const { return Type((_raw >> Type_shift) & Type_mask); }
  Mword order() const { return (_raw >> Order_shift) & Order_mask; }
  // The base as written, not yet rounded down to the size.
  Mword base() const { return _raw >> Base_shift; }
  bool is_whole_space() const { return (_raw & Whole_space_mask) == Whole_space_bits; }

  // The size order in units of kind (pages for memory, slots for
  // capabilities), capped at Max_size_order; false for a memory flexpage
  // below one page, which names nothing.
  bool size_order(Type kind, unsigned *units) const
  {
    Mword o = order();
    if (kind == Memory)
      {
        if (o < Page_order)
          return false;
        o -= Page_order;
      }
    *units = o > Max_size_order ? unsigned(Max_size_order) : unsigned(o);
    return true;
  }

private:
  Mword _raw;
};

// The control word of a map as the map operations read it.
class Map_control final
{
public:
  enum : Mword
  {
    Grant = 1u << 1,          // the source loses what the target receives
    Type_override = 1u << 4,  // memory: the type comes from bits 5-6
    Mem_type_mask = 0x60,     // 0x20 write-back, 0x40 non-cacheable, 0 device
    Send_base_shift = 12,     // bits 12-31: places the smaller range in the larger
  };

  constexpr explicit Map_control(Mword raw) : _raw(raw) {}

  Mword raw() const { return _raw; }
  bool grant() const { return _raw & Grant; }
  bool type_override() const { return _raw & Type_override; }
  Mword mem_type() const { return _raw & Mem_type_mask; }
  Mword send_base() const { return _raw >> Send_base_shift; }

private:
  Mword _raw;
};

// Result word of a map, memory or capabilities.
enum Map_result : Mword
{
  Map_done = 0,        // also when nothing of the request applies
  Map_failed = 0x10,   // no kernel memory or quota: the IPC error "map failed"
  Map_nothing = 0x100, // nothing of the send range was present to map
};

// Control word of an unmap.
enum Unmap_control : Mword
{
  Unmap_self = 1u << 31,        // the space's own pages or capabilities are affected
  Unmap_delete_all = 1u << 30,  // a removed capability with the delete right removes all of its object's
};

// Where a send flexpage meets its window: 2^order units from send in the
// source go to rcv in the target.
struct Fpage_fit
{
  Mword send;
  Mword rcv;
  unsigned order;

  Mword size() const { return Mword(1) << order; }
};

// Fits send flexpage f into window w for kind: the send base of c picks the
// window-sized part of a larger send flexpage, or the place in a larger
// window where a smaller send flexpage lands. False when either names no
// unit of kind (a memory order below one page). Inline: every map item
// starts here, and its kind is known where it is called.
inline bool fit_fpage(q7_fpage f, q7_fpage w, Map_control c, q7_fpage::Type kind, Fpage_fit *out)
{
  unsigned s, r;
  if (!f.size_order(kind, &s) || !w.size_order(kind, &r))
    return false;

  auto const low_mask = [](unsigned order) { return (Mword(1) << order) - 1; };
  Mword const b = c.send_base();
  // A single unit, a page fault's answer mostly, lands at the send base's
  // unit of the window.
  if (s == 0)
    {
      *out = Fpage_fit { f.base(), (w.base() & ~low_mask(r)) | (b & low_mask(r)), 0 };
      return true;
    }

  // Both ranges start at their base rounded down to their size.
  Mword send = f.base() & ~low_mask(s);
  Mword rcv = w.base() & ~low_mask(r);
  if (s > r)
    send += b & low_mask(s) & ~low_mask(r);
  else
    rcv += b & low_mask(r) & ~low_mask(s);

  *out = Fpage_fit { send, rcv, s > r ? r : s };
  return true;
}
