#pragma once
// The region map of one task: which address ranges are backed by which
// memory (regions), and which are set aside for later placement (areas).
// Both trees order their records by range, two ranges being the same key
// when they overlap, so any address or range finds the record it meets.
// Every operation checks first and changes the map only once it cannot
// fail any more: a refused request leaves the map as it was.

#include <new>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "q7/ipc_syscall.h"
#include "q7/re/util/avl_tree.h"
#include "q7/re/util/region_handler.h"

namespace Vorq::Util {

// An inclusive address range.
struct Region_range
{
  q7_umword_t start;
  q7_umword_t end;

  bool operator<(Region_range const &o) const { return end < o.start; }
  q7_umword_t size() const { return end - start + 1; }
};

template<typename HANDLER>
struct Region_record : cxx::Avl_tree_node
{
  enum : unsigned { Max_name = 40 };

  Region_range range;
  char name[Max_name];
  uint8_t name_len = 0;
  uint64_t name_offset = 0;
  HANDLER handler;

  Region_record(Region_range r, HANDLER const &h) : range(r), handler(h) {}

  void set_name(char const *n, unsigned len, uint64_t offset)
  {
    name_len = uint8_t(len < Max_name ? len : Max_name);
    memcpy(name, n, name_len);
    name_offset = offset;
  }
  void drop_name()
  {
    name_len = 0;
    name_offset = 0;
  }
};

template<typename HANDLER>
struct Region_record_key
{
  using Key_type = Region_range;
  static Region_range const &key_of(Region_record<HANDLER> const *r) { return r->range; }
};

// Records from operator new and delete.
struct New_allocator
{
  template<typename T, typename... A>
  T *make(A const &...a) { return new (std::nothrow) T(a...); }
  template<typename T>
  void release(T *p) { delete p; }
};

template<typename HANDLER, typename ALLOC = New_allocator>
class Region_map
{
public:
  using Handler = HANDLER;
  using Ops = typename HANDLER::Ops;
  using Record = Region_record<HANDLER>;
  using Tree = cxx::Avl_tree<Record, Region_record_key<HANDLER>>;

  enum : long
  {
    Err_noent = -2,
    Err_nomem = -12,
    Err_exists = -17,
    Err_no_place = -99,
  };
  enum : unsigned { Max_listed = 31, Order_limit = 32 };

  // What a detach did, reported to the client.
  struct Detached
  {
    Region_range part;
    q7_umword_t cap;          // the client's capability, or invalid
  };
  enum : unsigned { Detach_removed = 0, Detach_trimmed = 1, Detach_split = 2, Detach_more = 4 };

  Region_map(q7_umword_t lower, q7_umword_t upper, ALLOC const &alloc = ALLOC())
  : _alloc(alloc), _lower(lower), _upper(upper)
  {}
  Region_map(Region_map const &) = delete;
  Region_map &operator=(Region_map const &) = delete;

  ~Region_map()
  {
    release_all(_areas);
    release_all(_regions);
  }

  q7_umword_t lower_limit() const { return _lower; }
  q7_umword_t upper_limit() const { return _upper; }
  Tree const &regions() const { return _regions; }
  Tree const &areas() const { return _areas; }
  ALLOC &allocator() { return _alloc; }

  // The record of the tree meeting [start, last], or null.
  static Record *find(Tree const &t, q7_umword_t start, q7_umword_t last)
  {
    return t.find_node(Region_range{ start, last });
  }
  Record *find_region(q7_umword_t a, q7_umword_t last) const { return find(_regions, a, last); }
  Record *find_area(q7_umword_t a, q7_umword_t last) const { return find(_areas, a, last); }

  // The record containing addr, else the lowest one above it, or null.
  static Record *at_or_above(Tree const &t, q7_umword_t addr)
  {
    Record *best = nullptr;
    for (cxx::Avl_tree_node *n = t.root(); n;)
      {
        Record *r = static_cast<Record *>(n);
        if (r->range.end < addr)
          n = n->child(1);
        else
          {
            best = r;
            n = n->child(0);
          }
      }
    return best;
  }

  // Places a region of size bytes (at least 2, a whole number of pages
  // for attach) and inserts it; *start in: the wish, out: where it went.
  long attach(q7_umword_t *start, q7_umword_t size, Handler const &h, unsigned flags,
              unsigned char align, char const *name, unsigned name_len, uint64_t name_offset)
  {
    q7_umword_t s = *start;
    long r = place(&s, size, h, flags & Attach_placement_mask, align);
    if (r < 0)
      return r;
    Record *rec = _alloc.template make<Record>(Region_range{ s, s + size - 1 }, h);
    if (!rec)
      return Err_no_place;
    rec->set_name(name, name_len, name_offset);
    if (!_regions.insert(rec).inserted)
      {
        _alloc.release(rec);
        return Err_no_place;
      }
    *start = s;
    return 0;
  }

  // Detaches [a, a + size - 1] (to the end of the address space when that
  // wraps) from the region overlapping it. Answers 0 (removed whole), 1
  // (trimmed) or 2 (split), plus 4 when another region still meets the
  // range after a removal or trim.
  long detach(q7_umword_t a, q7_umword_t size, unsigned flags, Detached *out)
  {
    if (!size)
      return Err_noent;
    q7_umword_t const e = last_of(a, size);
    Record *r = find_region(a, e);
    if (!r)
      return Err_noent;
    Region_range const old = r->range;
    long res;
    if ((flags & Detach_overlap) || (a <= old.start && e >= old.end))
      res = remove_whole(r, flags, out);
    else if (a > old.start && e < old.end)
      return split(r, a, e, flags, out);
    else
      res = trim(r, a, e, flags, out);
    if (find_region(a, e))
      res += Detach_more;
    return res;
  }

  // Sets an area of size bytes aside; *start in: the wish, out: where.
  long reserve_area(q7_umword_t *start, q7_umword_t size, unsigned flags, unsigned char align)
  {
    if (size < 2)
      return Err_no_place;
    q7_umword_t s = *start;
    if (flags & Attach_search)
      {
        if (!search_area(&s, size, flags, align))
          return Err_no_place;
      }
    else if (wraps(s, size) || find_area(s, s + size - 1))
      return Err_no_place;
    Record *rec = _alloc.template make<Record>(
        Region_range{ s, s + size - 1 },
        Handler(typename Handler::Memory(), 0, 0, uint16_t(flags & Attach_region_mask)));
    if (!rec)
      return Err_no_place;
    if (!_areas.insert(rec).inserted)
      {
        _alloc.release(rec);
        return Err_no_place;
      }
    *start = s;
    return 0;
  }

  long free_area(q7_umword_t addr)
  {
    Record *r = _areas.remove(Region_range{ addr, addr });
    if (!r)
      return Err_noent;
    _alloc.release(r);
    return 0;
  }

  // The ranges of the tree from addr on, at most Max_listed; answers the count.
  unsigned list(Tree const &t, q7_umword_t addr, Region_range *out) const
  {
    unsigned n = 0;
    for (Record *r = at_or_above(t, addr); r && n < Max_listed; r = at_or_above(t, addr))
      {
        out[n++] = r->range;
        if (r->range.end >= _upper)
          break;
        addr = r->range.end + 1;
      }
    return n;
  }

  // First fit upward from hint: the lowest start aligned to 2^order whose
  // [start, start + size - 1] stays at or below upper and meets no region
  // (and no area, unless the placement is inside one). False: no room.
  bool find_free(q7_umword_t *start, q7_umword_t hint, q7_umword_t upper, q7_umword_t size,
                 unsigned order, unsigned flags) const
  {
    if (order >= Order_limit || !size || size - 1 > upper)
      return false;
    uint64_t const step = uint64_t(1) << order;
    uint64_t c = (_lower <= hint && hint < upper && hint != ~q7_umword_t(0)) ? hint : _lower;
    c = (c + step - 1) & ~(step - 1);
    for (;;)
      {
        if (c > upper - size + 1)
          return false;
        q7_umword_t const last = q7_umword_t(c) + size - 1;
        if (Record *r = find_region(q7_umword_t(c), last))
          {
            if (upper - size < r->range.end)
              return false;
            c = (uint64_t(r->range.end) + step) & ~(step - 1);
            continue;
          }
        if (!(flags & Attach_in_area))
          if (Record *a = find_area(q7_umword_t(c), last))
            {
              if (upper - size < a->range.end)
                return false;
              c = (uint64_t(a->range.end) + step) & ~(step - 1);
              continue;
            }
        *start = q7_umword_t(c);
        return true;
      }
  }

  // The map as text on the standard output.
  void dump() const
  {
    printf("Region mapping: limits [%lx-%lx]\n", (unsigned long)_lower, (unsigned long)_upper);
    printf(" Area map:\n");
    _areas.find_first([](Record const *a) {
      printf("  [%10lx-%10lx] -> flags=%x\n", (unsigned long)a->range.start,
             (unsigned long)a->range.end, unsigned(a->handler.flags()));
      return false;
    });
    printf(" Region map:\n");
    _regions.find_first([](Record const *r) {
      char rights[7];
      rights_text(r->handler.flags(), rights);
      printf("  %010lx-%010lx ds=%04lx@%07llx %s/%04x %07llx: %.*s \n",
             (unsigned long)r->range.start, (unsigned long)r->range.end,
             (unsigned long)(r->handler.memory().cap() >> 12),
             (unsigned long long)r->handler.offset(), rights, unsigned(r->handler.flags()),
             (unsigned long long)r->name_offset, int(r->name_len), r->name);
      return false;
    });
  }

  // "rwxDPR" with '-' for every flag the region lacks.
  static void rights_text(uint16_t flags, char out[7])
  {
    static constexpr struct { uint16_t flag; char letter; } letters[] = {
      { Region_r, 'r' }, { Region_w, 'w' }, { Region_x, 'x' },
      { Region_free_on_detach, 'D' }, { Region_pager, 'P' }, { Region_reserved, 'R' },
    };
    for (unsigned i = 0; i < 6; ++i)
      out[i] = (flags & letters[i].flag) ? letters[i].letter : '-';
    out[6] = 0;
  }

private:
  static bool wraps(q7_umword_t start, q7_umword_t size) { return size - 1 > ~start; }
  static q7_umword_t last_of(q7_umword_t a, q7_umword_t size)
  {
    return wraps(a, size) ? ~q7_umword_t(0) : a + size - 1;
  }

  void release_all(Tree &t)
  {
    while (Record *r = t.root())
      _alloc.release(t.remove(r->range));
  }

  // Steps 1 to 5 of placement: the start of a region of size bytes, or
  // Err_no_place.
  long place(q7_umword_t *start, q7_umword_t size, Handler const &h, unsigned flags,
             unsigned char align) const
  {
    q7_umword_t s = *start, upper = _upper, lo, hi;
    long const info = Ops::map_info(h, &lo, &hi);
    if (info < 0)
      return Err_no_place;
    if (info > 0)
      {
        q7_umword_t const fixed = lo + q7_umword_t(h.offset());
        if ((flags & Attach_search) ? fixed < s : fixed != s)
          return Err_no_place;
        if (wraps(fixed, size))
          return Err_no_place;
        s = fixed;
        upper = fixed + size - 1;
        align = 12;
      }
    if (wraps(s, size) && !(flags & Attach_search))
      return Err_no_place;
    if (flags & Attach_in_area)
      {
        Record *a = find_area(s, last_of(s, size));
        if (!a || (a->handler.flags() & Region_reserved))
          return Err_no_place;
        upper = a->range.end;
      }
    else if (!(flags & Attach_search) && find_area(s, s + size - 1))
      return Err_no_place;
    if ((flags & Attach_search) && !find_free(&s, s, upper, size, align, flags))
      return Err_no_place;
    // An area's end or a fixed start may lie past the map's limits; the
    // region must not, whatever bound it was placed under.
    if (s < _lower || wraps(s, size) || s + size - 1 > upper || s + size - 1 > _upper)
      return Err_no_place;
    *start = s;
    return 0;
  }

  void clear_part(Record const *r, q7_umword_t start, q7_umword_t last, unsigned flags)
  {
    if ((r->handler.flags() & Region_free_on_detach) && !(flags & Detach_keep))
      Ops::free(r->handler, r->handler.offset() + (start - r->range.start),
                uint64_t(last - start) + 1);
  }

  long remove_whole(Record *r, unsigned flags, Detached *out)
  {
    clear_part(r, r->range.start, r->range.end, flags);
    *out = Detached{ r->range, r->handler.client_cap() };
    _alloc.release(_regions.remove(r->range));
    return Detach_removed;
  }

  // A head or a tail of the region goes; the rest stays without a name.
  long trim(Record *r, q7_umword_t a, q7_umword_t e, unsigned flags, Detached *out)
  {
    Region_range const old = r->range;
    if (a <= old.start)
      {
        clear_part(r, old.start, e, flags);
        r->range.start = e + 1;
        r->handler = r->handler.advanced(uint64_t(e + 1 - old.start));
        *out = Detached{ Region_range{ old.start, e }, Q7_CAP_NONE };
      }
    else
      {
        clear_part(r, a, old.end, flags);
        r->range.end = a - 1;
        *out = Detached{ Region_range{ a, old.end }, Q7_CAP_NONE };
      }
    r->drop_name();
    return Detach_trimmed;
  }

  // The middle [a, e] goes: the upper rest becomes a region of its own,
  // made before anything changes so that a refusal leaves the map whole.
  long split(Record *r, q7_umword_t a, q7_umword_t e, unsigned flags, Detached *out)
  {
    Region_range const old = r->range;
    Record *tail = _alloc.template make<Record>(Region_range{ e + 1, old.end },
                                                r->handler.advanced(uint64_t(e + 1 - old.start)));
    if (!tail)
      return Err_nomem;
    clear_part(r, a, e, flags);
    r->range.end = a - 1;
    r->drop_name();
    if (!_regions.insert(tail).inserted)
      {
        // Cannot happen: the tail lay inside the region just trimmed.
        r->range.end = old.end;
        _alloc.release(tail);
        return Err_exists;
      }
    *out = Detached{ Region_range{ a, e }, r->handler.client_cap() };
    return Detach_split;
  }

  // Step 3 of reserve_area: an area of size bytes at or above *start.
  bool search_area(q7_umword_t *start, q7_umword_t size, unsigned flags, unsigned char align) const
  {
    q7_umword_t c = *start;
    if (c < _lower || wraps(c, size) || c + size - 1 > _upper)
      c = _lower;
    for (;;)
      {
        if (!find_free(&c, c, _upper, size, align, flags))
          return false;
        Record *a = find_area(c, c + size - 1);
        if (!a)
          break;
        if (_upper <= a->range.end)
          return false;
        c = a->range.end + 1;
        // Further up only: a candidate past the limits ends the search.
        if (wraps(c, size) || c + size - 1 > _upper)
          return false;
      }
    *start = c;
    return true;
  }

  ALLOC _alloc;
  Tree _regions;
  Tree _areas;
  q7_umword_t _lower;
  q7_umword_t _upper;
};

}
