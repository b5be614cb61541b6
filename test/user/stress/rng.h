#pragma once
// The stress program's pseudo-random numbers: xorshift32, so a run
// repeats from its seed, and no division, which the hostile code has no
// library for.

#include "stand_in_io.h"

namespace Stress {

class Rng
{
public:
  explicit Rng(Mword seed) : _s(seed ? seed : 0x9e3779b9) {}

  Mword next()
  {
    _s ^= _s << 13;
    _s ^= _s >> 17;
    _s ^= _s << 5;
    return _s;
  }

  // A number below n (n > 0).
  Mword below(Mword n) { return Mword((static_cast<unsigned long long>(next()) * n) >> 32); }

  // True once in n draws.
  bool one_in(Mword n) { return below(n) == 0; }

  // One of the n words of table.
  template<unsigned N>
  Mword pick(Mword const (&table)[N]) { return table[below(N)]; }

private:
  Mword _s;
};

// Mixes the parts of a seed into one (a round's or a thread's).
inline Mword mix_seed(Mword a, Mword b)
{
  Mword h = a ^ (b * 0x9e3779b9);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  return h ^ (h >> 16);
}

}
