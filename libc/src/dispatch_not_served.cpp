// Calls without a back-end yet. A debug build names each of them once in the
// log, so that a program's first use of a missing back-end shows.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>

using namespace Linux_abi;

#ifdef Q7_LIBC_LOG_NOT_SERVED
namespace {

// One bit per call number below the ARM private calls; above, every call is
// logged each time (they are few and rare).
constexpr unsigned long Tracked_calls = 512;
unsigned long logged[Tracked_calls / (8 * sizeof(unsigned long))];

constexpr unsigned Bits_per_word = 8 * sizeof(unsigned long);

// Marks the number as logged; answers whether it was before.
bool seen_before(unsigned long number)
{
  if (number >= Tracked_calls)
    return false;
  unsigned long const mask = 1ul << (number % Bits_per_word);
  return __atomic_fetch_or(&logged[number / Bits_per_word], mask, __ATOMIC_RELAXED) & mask;
}

void log_not_served(unsigned long number)
{
  static constexpr char prefix[] = "libc: system call ";
  static constexpr char suffix[] = " not served\n";
  char text[sizeof(prefix) + 20 + sizeof(suffix)];
  unsigned n = 0;
  for (char c : prefix)
    if (c)
      text[n++] = c;
  char digits[20];
  unsigned d = 0;
  do
    digits[d++] = static_cast<char>('0' + number % 10);
  while (number /= 10);
  while (d)
    text[n++] = digits[--d];
  for (char c : suffix)
    if (c)
      text[n++] = c;
  q7_libc_log_write(text, n);
}

} // namespace
#endif

long Libc_dispatch::not_served(long number)
{
#ifdef Q7_LIBC_LOG_NOT_SERVED
  if (!seen_before(static_cast<unsigned long>(number)))
    log_not_served(static_cast<unsigned long>(number));
#endif
  return -Enosys;
}
