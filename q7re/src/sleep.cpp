// Sleeping on a receive that no partner can satisfy.

#include "q7/sleep.h"

#include <cstdio>

#include "q7/ipc.h"

namespace {

// Sleeping is a receive that ends by its timeout: q7_sleep scales to microseconds, q7_usleep
// encodes them as mantissa and exponent and waits.
enum : unsigned
{
  Forever_bits = 41,       // 1023 << 31 us is the longest relative time
  Receive_timeout = 0x3,   // error word: receive phase, kind timeout
};

unsigned significant_bits(uint64_t v)
{
  // v must not be 0, for which the builtin is undefined; the caller returns early then.
  return 64 - __builtin_clzll(v);
}

}

extern "C" uint16_t q7_timeout_rel_floor_us(uint64_t us)
{
  if (!us)
    return Q7_TIMEOUT_HALF_ZERO;
  if (us >> Forever_bits)
    return Q7_TIMEOUT_HALF_NEVER;
  unsigned bits = significant_bits(us);
  // With a 10-bit mantissa, 5001 us has 13 bits, so e is 3 and 625 << 3 = 5000 us is stored.
  unsigned e = bits > Q7_TIMEOUT_MANTISSA_BITS ? bits - Q7_TIMEOUT_MANTISSA_BITS : 0;
  return uint16_t((us >> e) | (e << Q7_TIMEOUT_EXP_SHIFT));
}

extern "C" void q7_usleep(uint64_t us)
{
  q7_utcb *u = q7_current_utcb();
  q7_msgtag_t r = Q7::invoke(Q7_SEL_RECV_NOBODY, 0, q7_timeout_rel_floor_us(us), u).tag;
  unsigned kind = u->error & Q7_IPC_ERROR_MASK;
  // Running into the timeout is the normal end of a sleep.
  if (q7_msgtag_has_error(r) && kind == Receive_timeout)
    return;
  printf("q7_sleep(): IPC error %02x\n", kind);
}

extern "C" void q7_sleep(q7_umword_t ms)
{
  q7_usleep(uint64_t(ms) * 1000);
}

extern "C" void q7_block_forever(void)
{
  q7_utcb *u = q7_current_utcb();
  for (;;)
    Q7::invoke(Q7_SEL_RECV_NOBODY, 0, Q7_TIMEOUT_NEVER, u);
}
