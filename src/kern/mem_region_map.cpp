/*
 * Keeps an array of inclusive address ranges sorted, disjoint and never adjacent. Adding folds all
 * ranges that the new one overlaps or touches into a single entry, and removing trims, splits or
 * drops entries. Both find their place by a linear scan and shift the tail of the array in place.
 */
#include "kern/mem_region_map.h"

#include "kern/assert.h"

void Mem_region_map::insert_at(unsigned i, Range r)
{
  assert(_count < Capacity);
  for (unsigned j = _count; j > i; --j)
    _r[j] = _r[j - 1];
  _r[i] = r;
  ++_count;
}

void Mem_region_map::erase(unsigned first, unsigned n)
{
  for (unsigned j = first; j + n < _count; ++j)
    _r[j] = _r[j + n];
  _count -= n;
}

bool Mem_region_map::add(Address start, Address end)
{
  assert(start <= end);

  // The ranges that overlap or touch [start, end] are first .. last - 1.
  unsigned first = 0;
  while (first < _count && _r[first].end < start && _r[first].end + 1 != start)
    ++first;
  unsigned last = first;
  while (last < _count && (_r[last].start <= end || _r[last].start == end + 1))
    ++last;

  if (first == last)
    {
      if (_count == Capacity)
        return false;
      insert_at(first, Range{start, end});
      return true;
    }

  // With [0, 9] and [20, 29] stored, adding [10, 19] gives first 0 and last 2, so entry 0 grows to
  // [0, 29] and one entry is erased.
  Range &merged = _r[first];
  if (start < merged.start)
    merged.start = start;
  if (_r[last - 1].end > end)
    end = _r[last - 1].end;
  merged.end = end;
  erase(first + 1, last - first - 1);
  return true;
}

bool Mem_region_map::remove(Address start, Address end)
{
  assert(start <= end);

  for (unsigned i = 0; i < _count; ++i)
    {
      Range &r = _r[i];
      if (r.end < start || r.start > end)
        continue;

      bool const keep_low = r.start < start;
      bool const keep_high = r.end > end;
      // Ranges are disjoint, so a cut strictly inside one touches no other: failing here leaves
      // the set unchanged.
      if (keep_low && keep_high)
        {
          // The cut lies inside: split the range in two.
          if (_count == Capacity)
            return false;
          Range const high{end + 1, r.end};
          r.end = start - 1;
          insert_at(i + 1, high);
          return true;
        }
      if (keep_low)
        r.end = start - 1;
      else if (keep_high)
        r.start = end + 1;
      else
        {
          erase(i, 1);
          // The next range has moved into slot i; at i = 0 the unsigned wrap is undone by the
          // loop's increment.
          --i;
        }
    }
  return true;
}
