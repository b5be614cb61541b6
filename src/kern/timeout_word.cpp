/*
 * Reduces the relative and absolute forms of a half to one absolute expiry, so a single comparison
 * with now separates Zero from Finite.
 */
#include "kern/timeout_word.h"

enum : unsigned
{
  Utcb_abs_timeout_word = 0x104 / 4,  // UTCB word of the low half of index 0
};

// Decodes one half of a timeout pair.
Timeout_half Timeout_half::decode(Unsigned16 half, Unsigned64 now, Unsigned32 const *utcb)
{
  if (half == Q7_TIMEOUT_HALF_NEVER)
    return { Infinite, 0 };

  Unsigned64 expiry;
  if (half & Q7_TIMEOUT_HALF_ABS)
    {
      unsigned i = half & Q7_TIMEOUT_ABS_INDEX_MASK;
      if (i > Q7_TIMEOUT_ABS_INDEX_MAX)
        i = Q7_TIMEOUT_ABS_INDEX_MAX;
      // The index counts 32-bit words: index 1 starts at the high half of index 0.
      Unsigned32 const *w = utcb + Utcb_abs_timeout_word + i;
      expiry = w[0] | (Unsigned64(w[1]) << 32);
    }
  else
    {
      Unsigned64 m = half & Q7_TIMEOUT_MANTISSA_MASK;
      unsigned e = (half >> Q7_TIMEOUT_EXP_SHIFT) & Q7_TIMEOUT_EXP_MASK;
      if (!m)
        return { Zero, 0 };
      // Mantissa 5 with exponent 3 expires 40 µs after now.
      expiry = now + (m << e);
    }

  if (expiry <= now)
    return { Zero, 0 };
  return { Finite, expiry };
}
