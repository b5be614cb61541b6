// The static heap: break and mappings in one area.

#include "static_heap.h"

#include <cstring>

namespace Vorq {

namespace {

// The break and the mappings limit each other: brk takes its ceiling from lowest_mapped, and map
// takes its floor from brk_pages. Both clear memory with clear_used before they move _used_end or
// _mapped_low, because clear_used reads these to tell fresh memory from used.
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
  // Rounded up, so a page the break only partly covers is not given to a mapping: 4097 bytes count
  // as 2 pages.
  return (addr(_brk) - addr(_start) + Page - 1) / Page;
}

// A word of the bitmap at a time: the C library asks on every move of
// the break.
unsigned long Static_heap::lowest_mapped() const
{
  for (unsigned long w = 0; w * 32 < _pages; ++w)
    if (_taken[w])
      return w * 32 + unsigned(__builtin_ctz(_taken[w]));
  return _pages;
}

void Static_heap::clear_used(unsigned char *from, unsigned char *to) const
{
  // The fresh part in the middle is skipped and only the two sides are cleared. With from at page
  // 1, to at page 5, _used_end at page 2 and _mapped_low at page 4, pages 1 and 4 are cleared.
  unsigned char *const fresh = _used_end > from ? _used_end : from;
  unsigned char *const fresh_end = _mapped_low < to ? _mapped_low : to;
  if (fresh >= fresh_end)
    {
      memset(from, 0, to - from);
      return;
    }
  memset(from, 0, fresh - from);
  memset(fresh_end, 0, to - fresh_end);
}

unsigned long Static_heap::brk(unsigned long end)
{
  if (end < addr(_start) || end > addr(_start) + lowest_mapped() * Page)
    return addr(_brk);
  unsigned char *const e = _start + (end - addr(_start));
  if (e > _brk)
    clear_used(_brk, e);
  // Not lowered when the break shrinks, so that growing again clears what was used.
  if (e > _used_end)
    _used_end = e;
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
      // Counts free pages downwards. With 8 pages, page 7 taken and count 2, pages 6 and 5 make
      // the run and first is 5.
      run = taken(p - 1) ? 0 : run + 1;
      if (run < count)
        continue;
      unsigned long const first = p - 1;
      mark(first, count, true);
      unsigned char *const m = _start + first * Page;
      clear_used(m, m + length);
      if (m < _mapped_low)
        _mapped_low = m;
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
  // Compared by subtraction, since first + count could overflow.
  if (first >= _pages || count > _pages - first)
    return -Einval;
  // The whole range is checked before a bit changes, so a refused call leaves the bitmap as it
  // was.
  for (unsigned long p = first; p < first + count; ++p)
    if (!taken(p))
      return -Einval;
  mark(first, count, false);
  return 0;
}

}
