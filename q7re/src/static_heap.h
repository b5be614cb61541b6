#pragma once
// The heap of a program that has nobody to ask for memory yet: one area of
// its own image. The C library's break grows from its bottom, anonymous
// mappings are taken from its top; the two never cross.

#include <cstddef>

namespace Vorq {

class Static_heap
{
public:
  enum : unsigned long { Page = 4096 };

  // Built at compile time: the C library may ask before any constructor ran.
  constexpr Static_heap(unsigned char *area, unsigned long size)
  : _start(area), _brk(area), _maps(area + size), _end(area + size)
  {}

  // The break moved to end if it stays below the mappings; the break as it
  // is otherwise (so that 0 asks for it). Memory it gains is zeroed.
  unsigned long brk(unsigned long end);
  // length bytes of zeroed memory (whole pages) from the top; the address,
  // or -12 when the area is used up, -22 for a length of no whole pages.
  long map(unsigned long length);
  // Gives back a mapping of map(). Only the lowest one makes room again (a
  // mapping above it stays taken until those below it are back); 0, or -22
  // for a range that is no mapping.
  long unmap(unsigned long address, unsigned long length);

private:
  unsigned char *_start;
  unsigned char *_brk;
  unsigned char *_maps;   // the lowest mapping
  unsigned char *_end;
};

}
