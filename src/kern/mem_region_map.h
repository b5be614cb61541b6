#pragma once
// A sorted set of disjoint physical ranges with a fixed capacity: the boot
// builds the free RAM from the KIP's descriptors with it.

#include "types/types.h"

class Mem_region_map final
{
public:
  enum : unsigned
  {
    Capacity = 64,
  };

  struct Range
  {
    Address start;
    Address end;  // inclusive
  };

  // Adds [start, end], merging it with ranges it overlaps or touches; false
  // (and nothing changed) when that needs more ranges than the capacity.
  bool add(Address start, Address end);

  // Removes [start, end], cutting and splitting ranges; false (and nothing
  // changed) when a split needs more ranges than the capacity.
  bool remove(Address start, Address end);

  unsigned count() const { return _count; }
  Range const &operator[](unsigned i) const { return _r[i]; }

private:
  void insert_at(unsigned i, Range r);
  void erase(unsigned first, unsigned n);

  Range _r[Capacity];
  unsigned _count = 0;
};
