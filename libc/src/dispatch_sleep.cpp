// Sleeping on the KIP clock, for nanosleep and clock_nanosleep and all that
// the C library builds on them (sleep, usleep, thrd_sleep). Nothing wakes a
// sleep early, so the remainder is never written. The back-end's sleep may
// end a little early, since the kernel's timeouts round down; the dispatch
// sleeps again until the clock has passed the end, so that a sleep never
// takes less than it was asked for.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>

using namespace Linux_abi;

namespace {

constexpr unsigned long Ns_max = 999'999'999;
constexpr unsigned long long Us_per_s = 1'000'000;
constexpr unsigned long long Ns_per_us = 1'000;
// The back-end's sleeps of this length or more never end.
constexpr unsigned long long Us_forever = 1ull << 41;

long sleep_until(unsigned long long end)
{
  for (unsigned long long now = q7_libc_clock_us(); now < end; now = q7_libc_clock_us())
    q7_libc_sleep_us(end - now);
  return 0;
}

long sleep(long clock, long flags, long long sec, unsigned long nsec)
{
  if (!Libc_dispatch::is_kip_clock(clock) || nsec > Ns_max || sec < 0)
    return -Einval;
  unsigned long long const us =
    static_cast<unsigned long long>(sec) >= Us_forever / Us_per_s
      ? Us_forever
      : static_cast<unsigned long long>(sec) * Us_per_s + nsec / Ns_per_us;
  if (flags & Timer_abstime)
    return sleep_until(us);
  return sleep_until(q7_libc_clock_us() + us);
}

} // namespace

long Libc_dispatch::nanosleep32(long request, long remainder)
{
  return clock_nanosleep32(Clock_realtime, 0, request, remainder);
}

long Libc_dispatch::clock_nanosleep32(long clock, long flags, long request, long)
{
  if (!request)
    return -Efault;
  auto const *t = reinterpret_cast<Timespec32 const *>(request);
  return sleep(clock, flags, t->sec, static_cast<uint32_t>(t->nsec));
}

long Libc_dispatch::clock_nanosleep64(long clock, long flags, long request, long)
{
  if (!request)
    return -Efault;
  auto const *t = reinterpret_cast<Timespec64 const *>(request);
  return sleep(clock, flags, t->sec, static_cast<uint32_t>(t->nsec));
}
