#pragma once
// A copy of a fixed number of words between two places aligned to 8 bytes,
// two words to each load and store: the exception state between a trap
// state and a UTCB takes 18 instructions so, where a loop of words takes
// five times as many.

#include "types/types.h"

template <unsigned N>
[[gnu::always_inline]] inline void copy_word_pairs(Mword *to, Mword const *from)
{
  static_assert(N % 2 == 0, "whole pairs");
  typedef Unsigned64 __attribute__((may_alias)) Pair;
  Pair *const t = reinterpret_cast<Pair *>(to);
  Pair const *const f = reinterpret_cast<Pair const *>(from);
#pragma GCC unroll 16
  for (unsigned i = 0; i < N / 2; ++i)
    t[i] = f[i];
}
