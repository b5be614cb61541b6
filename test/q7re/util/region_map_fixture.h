#pragma once
// A region map over recording operations: clears are remembered, the
// placement answer of map_info is the test's, and the record allocator
// can be told to refuse.

#include <gtest/gtest.h>

#include <vector>

#include "q7/ipc.h"
#include "q7/re/util/region_map.h"

namespace Rm_test {

struct Clear
{
  uint64_t offset;
  uint64_t size;
  bool operator==(Clear const &o) const { return offset == o.offset && size == o.size; }
};

struct Recording_ops;
using Handler = Vorq::Util::Region_handler<Q7::Cap, Recording_ops>;

struct Recording_ops
{
  static inline std::vector<Clear> clears;
  static inline long info = 0;           // map_info's answer
  static inline q7_umword_t fixed_lo = 0, fixed_hi = 0;

  static long map_info(Handler const &, q7_umword_t *lo, q7_umword_t *hi)
  {
    *lo = fixed_lo;
    *hi = fixed_hi;
    return info;
  }
  static void free(Handler const &, uint64_t offset, uint64_t size)
  {
    clears.push_back(Clear{ offset, size });
  }
};

// operator new, unless the test counts its refusals down to zero.
struct Refusing_allocator
{
  static inline int allow = -1;          // records still granted; -1: all
  template<typename T, typename... A>
  T *make(A const &...a)
  {
    if (!allow)
      return nullptr;
    if (allow > 0)
      --allow;
    return new T(a...);
  }
  template<typename T>
  void release(T *p) { delete p; }
};

using Map = Vorq::Util::Region_map<Handler, Refusing_allocator>;
using Vorq::Util::Region_range;

inline Handler ds(unsigned slot, uint16_t flags = 0x6, uint64_t offset = 0)
{
  return Handler(Q7::Cap(slot << 12), slot << 12, offset, flags);
}

inline std::vector<std::pair<q7_umword_t, q7_umword_t>> ranges(Map::Tree const &t)
{
  std::vector<std::pair<q7_umword_t, q7_umword_t>> out;
  t.find_first([&](Map::Record const *r) {
    out.emplace_back(r->range.start, r->range.end);
    return false;
  });
  return out;
}

class Region_map_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Recording_ops::clears.clear();
    Recording_ops::info = 0;
    Refusing_allocator::allow = -1;
  }

  // A region of pages pages at start; the test fails when it does not fit.
  void region(Map &m, q7_umword_t start, unsigned pages, Handler const &h = ds(5),
              char const *name = "")
  {
    q7_umword_t s = start;
    ASSERT_EQ(m.attach(&s, pages * 4096, h, 0, 12, name, unsigned(strlen(name)), 0), 0);
    ASSERT_EQ(s, start);
  }
  void area(Map &m, q7_umword_t start, q7_umword_t size, unsigned flags = 0)
  {
    q7_umword_t s = start;
    ASSERT_EQ(m.reserve_area(&s, size, flags, 12), 0);
  }
};

}
