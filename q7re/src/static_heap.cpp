// The static heap: break and mappings in one area.

#include "static_heap.h"

#include <cstring>

namespace Vorq {

namespace {

enum : long
{
  Enomem = 12,
  Einval = 22,
};

unsigned long addr(unsigned char const *p)
{
  return reinterpret_cast<uintptr_t>(p);
}

}

void Static_heap::mark(unsigned long first, unsigned long count, bool t)
{
  for (unsigned long p = first; p < first + count; ++p)
    if (t)
      _taken[p / 32] |= uint32_t(1) << (p % 32);
    else
      _taken[p / 32] &= ~(uint32_t(1) << (p % 32));
}

unsigned long Static_heap::brk_pages() const
{
  return (addr(_brk) - addr(_start) + Page - 1) / Page;
}

unsigned long Static_heap::lowest_mapped() const
{
  for (unsigned long p = 0; p < _pages; ++p)
    if (taken(p))
      return p;
  return _pages;
}

unsigned long Static_heap::brk(unsigned long end)
{
  if (end < addr(_start) || end > addr(_start) + lowest_mapped() * Page)
    return addr(_brk);
  unsigned char *const e = _start + (end - addr(_start));
  if (e > _brk)
    memset(_brk, 0, e - _brk);
  _brk = e;
  return end;
}

long Static_heap::map(unsigned long length)
{
  if (!length || length % Page)
    return -Einval;
  unsigned long const count = length / Page;
  unsigned long const floor = brk_pages();
  unsigned long run = 0;
  for (unsigned long p = _pages; p > floor; --p)
    {
      run = taken(p - 1) ? 0 : run + 1;
      if (run < count)
        continue;
      unsigned long const first = p - 1;
      mark(first, count, true);
      unsigned char *const m = _start + first * Page;
      memset(m, 0, length);
      return long(addr(m));
    }
  return -Enomem;
}

long Static_heap::unmap(unsigned long address, unsigned long length)
{
  if (!length || length % Page || address % Page || address < addr(_start))
    return -Einval;
  unsigned long const first = (address - addr(_start)) / Page;
  unsigned long const count = length / Page;
  if (first >= _pages || count > _pages - first)
    return -Einval;
  for (unsigned long p = first; p < first + count; ++p)
    if (!taken(p))
      return -Einval;
  mark(first, count, false);
  return 0;
}

}
