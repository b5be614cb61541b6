#pragma once
// The program's real-time interval timer as numbers on the microsecond
// clock; queueing it in the server loop is the caller's.

#include <cstdint>

namespace Rilo {

// Timer values as the program passes them: {interval seconds, interval
// microseconds, value seconds, value microseconds}.
enum : unsigned { Itimer_words = 4 };

class Interval_timer_state
{
public:
  // Reports the previous value, then arms (or, for a zero value, disarms).
  void set(std::uint64_t now, std::uint32_t const *value, std::uint32_t *old);
  void get(std::uint64_t now, std::uint32_t *value) const;
  // At expiry: whether the timer runs on, its expiry moved past now
  // (periods missed meanwhile are skipped, not delivered).
  bool expired(std::uint64_t now);

  bool armed() const { return _expiry != 0; }
  std::uint64_t expiry() const { return _expiry; }

private:
  std::uint64_t _expiry = 0; // absolute; 0 disarmed
  std::uint64_t _period = 0;
};

}
