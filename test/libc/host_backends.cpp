// Back-ends over the host's Linux: each forwards to the host system call
// that does the same job.

#include "backend_record.h"
#include "host_call.h"
#include "linux_abi.h"
#include <q7/kip_clock.h>
#include <q7/libc_backends.h>

namespace {

using namespace Linux_abi;

constexpr long Map_private = 0x02;

} // namespace

// The runtime's KIP address: the host has no KIP, so nothing reads it.
q7_umword_t q7_kip_address = Q7_KIP_DEFAULT_ADDRESS;

extern "C" {

long q7_libc_log_write(char const *text, unsigned long length)
{
  ++backend_calls.log_writes;
  long const n = host_call(Sys_write, Stdout_fd, reinterpret_cast<long>(text),
                           static_cast<long>(length));
  if (n > 0)
    backend_keep(text, static_cast<unsigned long>(n));
  return n;
}

void q7_libc_set_tls(void *thread_pointer)
{
  host_call(Sys_arm_set_tls, reinterpret_cast<long>(thread_pointer));
}

unsigned long q7_libc_heap_brk(unsigned long end)
{
  ++backend_calls.brk;
  return static_cast<unsigned long>(host_call(Sys_brk, static_cast<long>(end)));
}

long q7_libc_heap_map(unsigned long length)
{
  ++backend_calls.map;
  return host_call(Sys_mmap2, 0, static_cast<long>(length), Prot_read_write,
                   Map_private | Map_anonymous, -1, 0);
}

long q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  ++backend_calls.unmap;
  return host_call(Sys_munmap, static_cast<long>(address), static_cast<long>(length));
}

unsigned long long q7_libc_clock_us()
{
  long time[2];
  host_call(Sys_clock_gettime, Clock_monotonic, reinterpret_cast<long>(time));
  return static_cast<unsigned long long>(time[0]) * 1'000'000 +
         static_cast<unsigned long>(time[1]) / 1'000;
}

long q7_libc_sleep_us(unsigned long long us)
{
  long const time[2] = {static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000 * 1'000)};
  host_call(Sys_nanosleep, reinterpret_cast<long>(time), 0);
  return 0;
}

q7_signal_shared *q7_libc_signal_shared()
{
  return nullptr;
}

// The host has no loader: no signal interface.
long q7_libc_signal_call(unsigned long const *, unsigned, int, unsigned long *, unsigned)
{
  return -Enosys;
}

void q7_libc_exit(int status)
{
  for (;;)
    host_call(Sys_exit_group, status);
}

// The host serves the dynamic loader's files itself: nothing to build.
void q7_libc_dynamic_start(unsigned long const *) {}

} // extern "C"
