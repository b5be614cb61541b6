// The C library's back-ends of a program in the root task's place: output
// to the kernel log, the thread pointer through the kernel-user page, the
// KIP clock, and a heap in the program's own image (the root task has no
// memory server to grow it from; its pages come from its pager on first
// touch). Its end has nobody to report to: it says its status on the log
// and the thread waits for ever.

#include "q7/kip_clock.h"
#include "q7/libc_backends.h"
#include "q7/log.h"
#include "q7/sleep.h"
#include "q7/out_stream.h"
#include "static_heap.h"

#include <time.h>

// The runtime and the C library exchange records in one layout, musl's,
// whose time is 64 bits wide (the toolchain's own C library's is not).
static_assert(sizeof(struct timespec) == 16, "the runtime is compiled over musl's headers");

namespace {

enum : unsigned long
{
  Set_tls_stub = 0xffffff80,     // r0: the new thread pointer
  Heap_bytes = Vorq::Static_heap::Max_pages * Vorq::Static_heap::Page,
};

alignas(Vorq::Static_heap::Page) unsigned char heap_area[Heap_bytes];
constinit Vorq::Static_heap heap(heap_area, Heap_bytes);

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

extern "C" unsigned long q7_libc_heap_brk(unsigned long end)
{
  return heap.brk(end);
}

extern "C" long q7_libc_heap_map(unsigned long length)
{
  return heap.map(length);
}

extern "C" long q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  return heap.unmap(address, length);
}

extern "C" unsigned long long q7_libc_clock_us(void)
{
  return q7_kip_clock_us();
}

extern "C" void q7_libc_sleep_us(unsigned long long us)
{
  q7_usleep(us);
}

extern "C" void q7_libc_exit(int status)
{
  Q7::Log_out_stream log{ Q7::Cap(Q7_KERNEL_LOG_CAP) };
  log << "exited with status " << status << "\n";
  q7_block_forever();
}
