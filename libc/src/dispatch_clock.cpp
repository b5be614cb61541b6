// Every clock the program may ask for runs on the KIP clock, which counts
// microseconds since the system started; there is no wall clock, so the
// real-time clocks start at 0 at boot as well.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>

using namespace Linux_abi;

bool Libc_dispatch::is_kip_clock(long clock)
{
  switch (clock) {
  case Clock_realtime:
  case Clock_monotonic:
  case Clock_monotonic_raw:
  case Clock_realtime_coarse:
  case Clock_monotonic_coarse:
  case Clock_boottime:
    return true;
  default:
    return false;
  }
}

namespace {

constexpr unsigned long long Us_per_s = 1'000'000;
constexpr unsigned long long Ns_per_us = 1'000;

// Checks the call and reads the clock; answers 0 or -errno.
long read_clock(long clock, long time, unsigned long long &us)
{
  if (!Libc_dispatch::is_kip_clock(clock))
    return -Einval;
  if (time == 0)
    return -Efault;
  us = q7_libc_clock_us();
  return 0;
}

} // namespace

long Libc_dispatch::clock_gettime32(long clock, long time)
{
  unsigned long long us;
  if (long const r = read_clock(clock, time, us); r < 0)
    return r;
  *reinterpret_cast<Timespec32 *>(time) =
    Timespec32{static_cast<int32_t>(us / Us_per_s),
               static_cast<int32_t>(us % Us_per_s * Ns_per_us)};
  return 0;
}

long Libc_dispatch::clock_gettime64(long clock, long time)
{
  unsigned long long us;
  if (long const r = read_clock(clock, time, us); r < 0)
    return r;
  *reinterpret_cast<Timespec64 *>(time) =
    Timespec64{static_cast<int64_t>(us / Us_per_s),
               static_cast<int32_t>(us % Us_per_s * Ns_per_us), 0};
  return 0;
}
