#pragma once
/* The timeout pair of an IPC: the send timeout in bits 16..31, the receive
 * timeout in bits 0..15. Each half is 0 (infinite), a relative time
 * m * 2^e microseconds (mantissa bits 0..9, exponent bits 10..14; m = 0 is
 * a zero timeout), or, with bit 15, an absolute 64-bit time in the UTCB's
 * buffer registers. */

#include <stdint.h>

typedef uint32_t q7_timeout_t;

enum
{
  Q7_TIMEOUT_HALF_NEVER = 0,         /* wait until done or cancelled */
  Q7_TIMEOUT_HALF_ZERO = 0x0400,     /* never block */
  Q7_TIMEOUT_HALF_ABS = 0x8000,      /* absolute: bits 0..5 index the buffer registers */
  Q7_TIMEOUT_MANTISSA_BITS = 10,
  Q7_TIMEOUT_MANTISSA_MASK = 0x3ff,
  Q7_TIMEOUT_EXP_SHIFT = 10,
  Q7_TIMEOUT_EXP_MASK = 0x1f,
  Q7_TIMEOUT_ABS_INDEX_MASK = 0x3f,
  Q7_TIMEOUT_ABS_INDEX_MAX = 56,     /* larger indices count as 56 */
};

/* The pair of a send half and a receive half. */
static inline q7_timeout_t q7_timeout(uint16_t snd, uint16_t rcv)
{
  return ((q7_timeout_t)snd << 16) | rcv;
}

static inline uint16_t q7_timeout_snd(q7_timeout_t t) { return (uint16_t)(t >> 16); }
static inline uint16_t q7_timeout_rcv(q7_timeout_t t) { return (uint16_t)t; }

/* A relative half of at least us microseconds (the smallest exponent whose
 * mantissa holds it, rounded up); 0 gives the zero form, times beyond the
 * largest value (1023 * 2^31 us) give the largest value. */
static inline uint64_t q7_timeout_div_up(uint64_t us, unsigned e)
{
  return (us >> e) + ((us & ((1ull << e) - 1)) != 0);
}

static inline uint16_t q7_timeout_rel_us(uint64_t us)
{
  unsigned e = 0;
  if (!us)
    return Q7_TIMEOUT_HALF_ZERO;
  while (e < Q7_TIMEOUT_EXP_MASK && q7_timeout_div_up(us, e) > Q7_TIMEOUT_MANTISSA_MASK)
    ++e;
  uint64_t m = q7_timeout_div_up(us, e);
  if (m > Q7_TIMEOUT_MANTISSA_MASK)
    m = Q7_TIMEOUT_MANTISSA_MASK;
  return (uint16_t)((e << Q7_TIMEOUT_EXP_SHIFT) | m);
}

/* An absolute half naming the time stored at buffer-register index i. */
static inline uint16_t q7_timeout_abs(unsigned i)
{
  return (uint16_t)(Q7_TIMEOUT_HALF_ABS | (i & Q7_TIMEOUT_ABS_INDEX_MASK));
}
