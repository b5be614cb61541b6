// Sleeping on the KIP clock, for nanosleep and clock_nanosleep and all that
// the C library builds on them (sleep, usleep, thrd_sleep). The back-end's
// sleep may end a little early, since the kernel's timeouts round down; the
// dispatch sleeps again until the clock has passed the end, so that a sleep
// never takes less than it was asked for. A signal for the thread ends it
// with -EINTR, and a relative sleep reports what was left of it.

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

// 0, or -EINTR with the microseconds still to sleep in *left.
long sleep_until(unsigned long long end, unsigned long long *left)
{
  for (unsigned long long now = q7_libc_clock_us(); now < end; now = q7_libc_clock_us())
    if (q7_libc_sleep_us(end - now) == -Eintr) {
      unsigned long long const after = q7_libc_clock_us();
      *left = after < end ? end - after : 0;
      return -Eintr;
    }
  return 0;
}

template <typename Timespec>
long sleep(long clock, long flags, Timespec const *t, long remainder)
{
  if (!t)
    return -Efault;
  unsigned long const nsec = static_cast<uint32_t>(t->nsec);
  if (!Libc_dispatch::is_kip_clock(clock) || nsec > Ns_max || t->sec < 0)
    return -Einval;
  unsigned long long const sec = static_cast<unsigned long long>(t->sec);
  unsigned long long const us =
    sec >= Us_forever / Us_per_s ? Us_forever : sec * Us_per_s + nsec / Ns_per_us;
  bool const absolute = flags & Timer_abstime;
  unsigned long long left = 0;
  long const r = sleep_until(absolute ? us : q7_libc_clock_us() + us, &left);
  if (r == -Eintr && !absolute && remainder) {
    auto *rest = reinterpret_cast<Timespec *>(remainder);
    rest->sec = static_cast<decltype(rest->sec)>(left / Us_per_s);
    rest->nsec = static_cast<int32_t>(left % Us_per_s * Ns_per_us);
  }
  return r;
}

} // namespace

long Libc_dispatch::nanosleep32(long request, long remainder)
{
  return clock_nanosleep32(Clock_realtime, 0, request, remainder);
}

long Libc_dispatch::clock_nanosleep32(long clock, long flags, long request, long remainder)
{
  return sleep(clock, flags, reinterpret_cast<Timespec32 const *>(request), remainder);
}

long Libc_dispatch::clock_nanosleep64(long clock, long flags, long request, long remainder)
{
  return sleep(clock, flags, reinterpret_cast<Timespec64 const *>(request), remainder);
}
