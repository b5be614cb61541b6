// File calls for test programs over musl under qemu-arm: the runtime has no
// file back-ends yet, so the link wraps the C library's dispatch and sends
// these calls to the host, everything else on to the dispatch.

#include "host_call.h"

extern "C" long __real_q7_syscall_dispatch(long number, long a, long b, long c, long d, long e,
                                           long f);

namespace {

// The host's Linux ARM numbers of the calls the tests' libraries make on
// files.
enum : long {
  Sys_read = 3,
  Sys_open = 5,
  Sys_close = 6,
  Sys_llseek = 140,
  Sys_readv = 145,
  Sys_stat64 = 195,
  Sys_lstat64 = 196,
  Sys_fstat64 = 197,
  Sys_fcntl64 = 221,
  Sys_openat = 322,
  Sys_fstatat64 = 327,
  Sys_statx = 397,
  Sys_mmap2 = 192,
  Sys_munmap = 91,
};

// Mappings of files, and the unmapping of whatever the host mapped, are the
// host's; anonymous memory stays the dispatch's.
bool is_hosts(long number, long e)
{
  switch (number) {
  case Sys_read:
  case Sys_open:
  case Sys_close:
  case Sys_llseek:
  case Sys_readv:
  case Sys_stat64:
  case Sys_lstat64:
  case Sys_fstat64:
  case Sys_fcntl64:
  case Sys_openat:
  case Sys_fstatat64:
  case Sys_statx:
  case Sys_munmap:
    return true;
  case Sys_mmap2: return e != -1;
  default: return false;
  }
}

}

extern "C" long __wrap_q7_syscall_dispatch(long number, long a, long b, long c, long d, long e,
                                           long f)
{
  if (is_hosts(number, e))
    return host_call(number, a, b, c, d, e, f);
  return __real_q7_syscall_dispatch(number, a, b, c, d, e, f);
}
