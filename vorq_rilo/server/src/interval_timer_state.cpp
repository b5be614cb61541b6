/*
 * Holds a timer as an absolute expiry and a period, and turns them into second and microsecond
 * pairs only when values pass in or out.
 */
#include "interval_timer_state.h"

namespace Rilo {

namespace {

constexpr std::uint64_t Usec_per_sec = 1000000;

std::uint64_t usec(std::uint32_t const *pair)
{
  return pair[0] * Usec_per_sec + pair[1];
}

void split(std::uint64_t us, std::uint32_t *pair)
{
  pair[0] = std::uint32_t(us / Usec_per_sec);
  pair[1] = std::uint32_t(us % Usec_per_sec);
}

}

void Interval_timer_state::get(std::uint64_t now, std::uint32_t *value) const
{
  split(_period, value);
  split(_expiry > now ? _expiry - now : 0, value + 2);
}

void Interval_timer_state::set(std::uint64_t now, std::uint32_t const *value, std::uint32_t *old)
{
  get(now, old);
  std::uint64_t const first = usec(value + 2);
  if (!first) {
    _expiry = _period = 0;
    return;
  }
  _expiry = now + first;
  _period = usec(value);
}

bool Interval_timer_state::expired(std::uint64_t now)
{
  if (!_period) {
    _expiry = 0;
    return false;
  }
  // Expiry 100, period 30, now 170: (70 / 30 + 1) * 30 = 90 gives 190, the first tick after now.
  if (_expiry <= now)
    _expiry += ((now - _expiry) / _period + 1) * _period;
  return true;
}

}
