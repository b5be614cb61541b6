// What the C library may ask of the root pager. It has no heap (the shared
// no-heap back-end answers for it), no thread pointer of the C
// library (its start-up runs none of the library's), and its end is a wait
// that never ends. Only failure paths reach these, such as an abort.

#include "q7/kip_clock.h"
#include "q7/libc_backends.h"
#include "q7/log.h"
#include "q7/sleep.h"

extern "C" long q7_libc_log_write(char const *text, unsigned long length)
{
  q7_log_write(Q7_KERNEL_LOG_CAP, text, length);
  return long(length);
}

extern "C" void q7_libc_set_tls(void *)
{}

extern "C" unsigned long long q7_libc_clock_us(void)
{
  return q7_kip_clock_us();
}

extern "C" long q7_libc_sleep_us(unsigned long long us)
{
  q7_usleep(us);
  return 0;
}

extern "C" struct q7_signal_shared *q7_libc_signal_shared(void)
{
  return nullptr;
}

// The root pager has no loader, so no signal interface.
extern "C" long q7_libc_signal_call(unsigned long const *, unsigned, int, unsigned long *, unsigned)
{
  return -38;
}

extern "C" void q7_libc_exit(int)
{
  q7_block_forever();
}
