// What the C library asks of the root task: output to the kernel log, the
// thread pointer, the clock, and its heap. The heap never grows by the
// break: the page allocator hands out blocks wherever they are free, so
// every block the C library's allocator asks for is an anonymous mapping
// of whole pages from it.

#include <cstring>

#include "page_alloc.h"
#include "q7/kip_clock.h"
#include "q7/libc_backends.h"
#include "q7/log.h"
#include "start_state.h"

namespace {

enum : unsigned long
{
  Set_tls_stub = 0xffffff80,     // r0: the new thread pointer
  Page = 4096,
};

enum : long { Enomem = 12, Einval = 22 };

}

extern "C" long q7_libc_log_write(char const *text, unsigned long length)
{
  q7_log_write(Q7_KERNEL_LOG_CAP, text, length);
  return long(length);
}

extern "C" void q7_libc_set_tls(void *thread_pointer)
{
  register void *r0 asm("r0") = thread_pointer;
  register unsigned long r12 asm("r12") = Set_tls_stub;
  asm volatile("blx r12" : "+r"(r0), "+r"(r12) : : "r1", "r2", "r3", "lr", "memory", "cc");
}

extern "C" unsigned long q7_libc_heap_brk(unsigned long)
{
  return 0;
}

extern "C" long q7_libc_heap_map(unsigned long length)
{
  if (!length || length > ~0ul - Page)
    return -Einval;
  unsigned long const size = (length + Page - 1) & ~(Page - 1);
  Kiv::Addr const a = Kiv::page_alloc().alloc(size, Page);
  if (!a)
    return -Enomem;
  std::memset(reinterpret_cast<void *>(a), 0, size);
  return long(a);
}

extern "C" long q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  if (address & (Page - 1) || !length)
    return -Einval;
  Kiv::page_alloc().free(address, (length + Page - 1) & ~(Page - 1));
  return 0;
}

extern "C" unsigned long long q7_libc_clock_us(void)
{
  return q7_kip_clock_us();
}

extern "C" void q7_libc_exit(int status)
{
  Kiv::kiv_exit(status);
}
