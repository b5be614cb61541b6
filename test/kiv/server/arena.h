#pragma once
// Memory for the allocators under test: a zeroed, aligned block of the
// test's own, handed out by address.

#include <cstdlib>
#include <cstring>

#include "page_alloc.h"

class Arena
{
public:
  Arena(Kiv::Addr size, Kiv::Addr align) : _size(size)
  {
    _p = static_cast<unsigned char *>(std::aligned_alloc(align, size));
    std::memset(_p, 0, size);
  }
  ~Arena() { std::free(_p); }
  Arena(Arena const &) = delete;
  Arena &operator=(Arena const &) = delete;

  Kiv::Addr at(Kiv::Addr offset) const { return reinterpret_cast<Kiv::Addr>(_p) + offset; }
  Kiv::Addr size() const { return _size; }

private:
  unsigned char *_p;
  Kiv::Addr _size;
};

// The root task's page allocator over an arena of pages (filled with fill
// first), empty again after the test.
class Pages_in_arena
{
public:
  explicit Pages_in_arena(Kiv::Addr pages, unsigned char fill = 0) : arena(pages * 4096, 4096)
  {
    Kiv::page_alloc() = Kiv::Page_free_list{};
    std::memset(reinterpret_cast<void *>(arena.at(0)), fill, arena.size());
    Kiv::page_alloc().free(arena.at(0), arena.size(), true);
  }
  ~Pages_in_arena() { Kiv::page_alloc() = Kiv::Page_free_list{}; }

  Arena arena;
};
