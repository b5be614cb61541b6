// The static heap: break and mappings in one area.

#include "static_heap.h"

#include <cstdint>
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

unsigned long Static_heap::brk(unsigned long end)
{
  if (end < addr(_start) || end > addr(_maps))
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
  unsigned long const brk_page = (addr(_brk) + Page - 1) & ~(Page - 1);
  if (length > addr(_maps) - brk_page)
    return -Enomem;
  _maps -= length;
  memset(_maps, 0, length);
  return long(addr(_maps));
}

long Static_heap::unmap(unsigned long address, unsigned long length)
{
  if (!length || length % Page || address % Page || address < addr(_maps)
      || address > addr(_end) || length > addr(_end) - address)
    return -Einval;
  if (address == addr(_maps))
    _maps += length;
  return 0;
}

}
