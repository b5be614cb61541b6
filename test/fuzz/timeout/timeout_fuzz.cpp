// The IPC timeout decoder on any half, clock and UTCB: a finite timeout
// ends after now, a relative one m * 2^e microseconds after it, an absolute
// one at the UTCB's time, read from within the UTCB whatever the index; the
// encoder's relative halves decode to the time asked for, rounded up by less
// than one step of their exponent.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "kern/timeout_word.h"
#include "q7/timeout.h"
#include "q7/utcb.h"

namespace {

enum : unsigned
{
  Utcb_words = Q7_UTCB_SIZE / 4,
  Abs_word = 0x104 / 4,  // low half of the time at index 0
};

constexpr uint64_t Largest_us = uint64_t(Q7_TIMEOUT_MANTISSA_MASK) << Q7_TIMEOUT_EXP_MASK;

void check_half(uint16_t half, uint64_t now, uint32_t const *utcb)
{
  Timeout_half const t = Timeout_half::decode(half, now, utcb);
  if (half == Q7_TIMEOUT_HALF_NEVER)
    {
      FUZZ_CHECK(t.kind == Timeout_half::Infinite);
      return;
    }
  FUZZ_CHECK(t.kind != Timeout_half::Infinite);
  if (t.kind == Timeout_half::Finite)
    FUZZ_CHECK(t.expiry > now);

  if (half & Q7_TIMEOUT_HALF_ABS)
    {
      unsigned i = half & Q7_TIMEOUT_ABS_INDEX_MASK;
      i = i > Q7_TIMEOUT_ABS_INDEX_MAX ? unsigned(Q7_TIMEOUT_ABS_INDEX_MAX) : i;
      uint64_t const at = utcb[Abs_word + i] | uint64_t(utcb[Abs_word + i + 1]) << 32;
      FUZZ_CHECK(t.kind == (at > now ? Timeout_half::Finite : Timeout_half::Zero));
      FUZZ_CHECK(t.kind == Timeout_half::Zero || t.expiry == at);
      return;
    }
  uint64_t const m = half & Q7_TIMEOUT_MANTISSA_MASK;
  unsigned const e = (half >> Q7_TIMEOUT_EXP_SHIFT) & Q7_TIMEOUT_EXP_MASK;
  if (!m)
    FUZZ_CHECK(t.kind == Timeout_half::Zero);
  else if (now + (m << e) > now)
    FUZZ_CHECK(t.kind == Timeout_half::Finite && t.expiry - now == m << e);
}

void check_encoder(uint64_t us)
{
  uint16_t const half = q7_timeout_rel_us(us);
  FUZZ_CHECK(!(half & Q7_TIMEOUT_HALF_ABS));
  Timeout_half const t = Timeout_half::decode(half, 0, nullptr);
  if (!us)
    {
      FUZZ_CHECK(t.kind == Timeout_half::Zero);
      return;
    }
  FUZZ_CHECK(t.kind == Timeout_half::Finite);
  if (us >= Largest_us)
    {
      FUZZ_CHECK(t.expiry == Largest_us);
      return;
    }
  unsigned const e = (half >> Q7_TIMEOUT_EXP_SHIFT) & Q7_TIMEOUT_EXP_MASK;
  FUZZ_CHECK(t.expiry >= us && t.expiry - us < (uint64_t(1) << e));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  FuzzedDataProvider in(data, size);
  uint32_t const pair = in.ConsumeIntegral<uint32_t>();
  uint64_t const now = in.ConsumeIntegral<uint64_t>();
  check_encoder(in.ConsumeIntegral<uint64_t>());

  // One UTCB on the heap, exactly as large as the kernel's.
  auto utcb = std::make_unique<uint32_t[]>(Utcb_words);
  std::memset(utcb.get(), 0, Q7_UTCB_SIZE);
  auto rest = in.ConsumeRemainingBytes<uint8_t>();
  if (!rest.empty())
    std::memcpy(utcb.get(), rest.data(), rest.size() < Q7_UTCB_SIZE ? rest.size() : Q7_UTCB_SIZE);

  FUZZ_CHECK(q7_timeout(q7_timeout_snd(pair), q7_timeout_rcv(pair)) == pair);
  check_half(q7_timeout_snd(pair), now, utcb.get());
  check_half(q7_timeout_rcv(pair), now, utcb.get());
  return 0;
}
