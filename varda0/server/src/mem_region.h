#pragma once
// One range of the physical address space in a root-pager map: who owns
// its pages and with which rights. The owner shares the first word with the
// start page, as the map has always stored it.

#include "q7/types.h"

namespace Q7 {
class Out_stream;
}

namespace Varda0 {

enum : unsigned
{
  Owner_free = 0,
  Owner_self = 2,       // the root pager itself: such ranges leave the map
  Owner_root_task = 4,  // requests through the root task's pager gate
  First_gate_owner = 12,
  Owner_mask = 0xfff,

  Right_x = 1,
  Right_w = 2,
  Right_r = 4,
  Rights_rwx = 7,
  Rights_rw = 6,
};

enum : q7_umword_t
{
  Page_size = 0x1000,
  Page_mask = ~q7_umword_t(Page_size - 1),
  Addr_max = 0xffffffffu,
};

struct Mem_region
{
  q7_umword_t start;   // first page | owner
  q7_umword_t end;     // inclusive last byte
  q7_umword_t rights;

  static Mem_region make(q7_umword_t start, q7_umword_t end, unsigned owner, unsigned rights)
  {
    return { (start & Page_mask) | (owner & Owner_mask), end, rights };
  }

  q7_umword_t start_page() const { return start & Page_mask; }
  unsigned owner() const { return start & Owner_mask; }
  void set_start(q7_umword_t page) { start = (page & Page_mask) | owner(); }
  bool contains(Mem_region const &o) const { return start_page() <= o.start_page() && o.end <= end; }
  bool same_holder(Mem_region const &o) const { return owner() == o.owner() && rights == o.rights; }
  bool is_empty() const { return start_page() > end; }

  // Ranges are ordered by address and the same when they overlap.
  bool operator<(Mem_region const &o) const { return end < o.start_page(); }
};

// "[owner:RWX:start;end]", the owner in the stream's base, the addresses in
// hexadecimal; the stream's base is kept.
void print_region(Q7::Out_stream &s, Mem_region const &r);

}
