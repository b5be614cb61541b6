/*
 * Gives tests a small working memory system that needs no target machine. Real pages from the
 * arena back the page pool, the pool feeds the slab, and both maps take their nodes from that
 * slab, which can in turn draw on the RAM map for more pages. Set-up also swaps the global output
 * stream for one that collects text, and tear-down puts the old one back. Map contents are
 * compared as plain lists of regions.
 */
#pragma once
// A root pager's memory for host tests: a page-aligned arena that feeds the
// pool, the slab, both maps, and the output stream captured as text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "mem_map.h"
#include "node_slab.h"
#include "page_pool.h"
#include "q7/out_stream.h"

namespace Varda0_test {

class String_stream final : public Q7::Out_stream
{
public:
  void write(char const *t, unsigned long n) override { text.append(t, n); }
  std::string text;
};

// Pages of real memory, freed at the end.
class Arena
{
public:
  explicit Arena(unsigned pages)
  : _mem(static_cast<unsigned char *>(std::aligned_alloc(Varda0::Page_size, pages * Varda0::Page_size))),
    _pages(pages)
  {}
  ~Arena() { std::free(_mem); }
  Arena(Arena const &) = delete;

  void *page(unsigned i) const { return _mem + i * Varda0::Page_size; }
  q7_umword_t addr(unsigned i) const { return reinterpret_cast<q7_umword_t>(page(i)); }
  unsigned pages() const { return _pages; }

private:
  unsigned char *_mem;
  unsigned _pages;
};

// One region as the tests write them down.
struct Region
{
  q7_umword_t start, end;
  unsigned owner, rights;
  bool operator==(Region const &) const = default;
};

inline std::ostream &operator<<(std::ostream &o, Region const &r)
{
  return o << std::hex << "[" << r.owner << ":" << r.rights << ":" << r.start << ";" << r.end << "]";
}

inline Varda0::Mem_region mr(q7_umword_t start, q7_umword_t end, unsigned owner, unsigned rights)
{
  return Varda0::Mem_region::make(start, end, owner, rights);
}

inline std::vector<Region> regions(Varda0::Mem_map const &m)
{
  std::vector<Region> r;
  // Returning false keeps the search going, so it visits the regions to the end and the lambda
  // collects them in map order.
  m.find_first([&r](Varda0::Mem_region const &n) {
    r.push_back({ n.start_page(), n.end, n.owner(), n.rights });
    return false;
  });
  return r;
}

class Memory_test : public Fake_kernel_test
{
protected:
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    saved_out = Q7::out;
    Q7::out = &out;
    pool.init(arena.page(0));
    slab.set_morecore_map(&ram);
  }
  void TearDown() override { Q7::out = saved_out; }

  // Declared first and so destroyed last: the pool, the slab and the maps below live in its pages.
  Arena arena{ 16 };
  Varda0::Page_pool pool;
  Varda0::Node_slab slab{ pool };
  Varda0::Mem_map ram{ slab };
  Varda0::Mem_map io{ slab };
  String_stream out;
  Q7::Out_stream *saved_out = nullptr;
};

}
