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
