#pragma once
// The heap of a program that has nobody to ask for memory yet: one area of
// its own image. The C library's break grows from its bottom; anonymous
// mappings are runs of pages taken from its top down, kept in a bitmap, so
// that a mapping given back in any order makes room again. The two never
// cross. Memory handed out is zero: the area is zero when the program
// starts, and only what was handed out before is cleared again, so that a
// page nobody used is not touched (and not faulted in) before its use.

#include <cstdint>

namespace Vorq {

class Static_heap
{
public:
  enum : unsigned long { Page = 4096, Max_pages = 1024 };

  // Built at compile time: the C library may ask before any constructor
  // ran. area is page-aligned and zero (static storage), size whole
  // pages, at most Max_pages.
  constexpr Static_heap(unsigned char *area, unsigned long size)
  : _start(area), _brk(area), _pages(size / Page), _used_end(area), _mapped_low(area + size)
  {}

  // The break moved to end if it stays below every mapping; the break as
  // it is otherwise (so that 0 asks for it). Memory it gains is zeroed.
  unsigned long brk(unsigned long end);
  // length bytes of zeroed memory (whole pages), the highest free run that
  // fits; the address, or -12 when there is none, -22 for a length of no
  // whole pages.
  long map(unsigned long length);
  // Gives back pages of map(); 0, or -22 for a range that is not mapped.
  long unmap(unsigned long address, unsigned long length);

private:
  bool taken(unsigned long page) const { return _taken[page / 32] >> (page % 32) & 1; }
  void mark(unsigned long first, unsigned long count, bool taken);
  // The first page the break does not reach.
  unsigned long brk_pages() const;
  unsigned long lowest_mapped() const;
  // Zeroes what of [from, to) was handed out before.
  void clear_used(unsigned char *from, unsigned char *to) const;

  unsigned char *_start;
  unsigned char *_brk;
  unsigned long _pages;
  // Only [_used_end, _mapped_low) was never handed out: below it the
  // highest break so far, from it on the lowest mapping so far.
  unsigned char *_used_end;
  unsigned char *_mapped_low;
  uint32_t _taken[Max_pages / 32] = {};
};

}
