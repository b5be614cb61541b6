// The C library's back-ends every program on the board shares: output to
// the kernel log, the thread pointer through the kernel-user page, the KIP
// clock and sleeping on it.

#include "q7/kip_clock.h"
#include "q7/libc_backends.h"
#include "q7/log.h"
#include "q7/sleep.h"

namespace {

enum : unsigned long
{
  Set_tls_stub = 0xffffff80,     // r0: the new thread pointer
};

}

extern "C" long q7_libc_log_write(char const *text, unsigned long length)
{
  q7_log_write(Q7_KERNEL_LOG_CAP, text, length);
  return long(length);
}

// The stub calls the thread itself by system call and so clobbers what a
// call does, and the first two message registers.
extern "C" void q7_libc_set_tls(void *thread_pointer)
{
  register void *r0 asm("r0") = thread_pointer;
  register unsigned long r12 asm("r12") = Set_tls_stub;
  asm volatile("blx r12" : "+r"(r0), "+r"(r12) : : "r1", "r2", "r3", "lr", "memory", "cc");
}

extern "C" unsigned long long q7_libc_clock_us(void)
{
  return q7_kip_clock_us();
}

extern "C" void q7_libc_sleep_us(unsigned long long us)
{
  q7_usleep(us);
}
