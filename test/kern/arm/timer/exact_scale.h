#pragma once
// Reference arithmetic for the scaler tests, on 16-bit limbs so that nothing
// depends on the code under test or on a 128-bit type.

#include <cstdint>

// A non-negative integer of up to 128 bits, least significant limb first.
struct Wide
{
  uint32_t limb[8] = {};  // 16 bits used in each

  static Wide from(uint64_t v)
  {
    Wide w;
    for (int i = 0; i < 4; ++i)
      w.limb[i] = (v >> (16 * i)) & 0xffff;
    return w;
  }

  Wide times(uint32_t m) const
  {
    Wide r;
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i)
      {
        uint64_t t = uint64_t(limb[i]) * m + carry;
        r.limb[i] = t & 0xffff;
        carry = t >> 16;
      }
    return r;
  }

  // Quotient of the division by d; the remainder is dropped.
  Wide div(uint32_t d) const
  {
    Wide q;
    uint64_t rem = 0;
    for (int i = 7; i >= 0; --i)
      {
        uint64_t cur = (rem << 16) | limb[i];
        q.limb[i] = uint32_t(cur / d);
        rem = cur % d;
      }
    return q;
  }

  Wide shr(unsigned bits) const
  {
    Wide r;
    for (unsigned b = bits; b < 128; ++b)
      if (limb[b / 16] >> (b % 16) & 1)
        r.limb[(b - bits) / 16] |= 1u << ((b - bits) % 16);
    return r;
  }

  // The low 64 bits.
  uint64_t low64() const
  {
    uint64_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 16) | limb[i];
    return v;
  }
};

// floor(c * units / freq), assuming it fits 64 bits.
inline uint64_t exact_scale(uint64_t c, uint32_t units, uint32_t freq)
{
  return Wide::from(c).times(units).div(freq).low64();
}

// Bits (32 - shift) .. (95 - shift) of c * mul.
inline uint64_t reference_fixed_point(uint64_t c, uint32_t mul, uint32_t shift)
{
  return Wide::from(c).times(mul).shr(32 - shift).low64();
}
