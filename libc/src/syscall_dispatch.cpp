// The C library's only way out: it hands every system call, by its Linux
// ARM number, to this function instead of trapping.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>

using namespace Linux_abi;

// Arguments and results travel as plain longs: pointers are cast back by the served call, and a
// failure comes back as a negated error number, such as -9 for Ebadf.
extern "C" long q7_syscall_dispatch(long number, long a, long b, long c, long d, long e,
                                    long f)
{
  // The file layer is asked first; the log-only write, writev and ioctl below see just the calls
  // it declines, so this must stay ahead of the switch.
  if (long r; Libc_dispatch::file_call(number, a, b, c, d, e, f, &r))
    return r;
  switch (number) {
  case Sys_write: return Libc_dispatch::write(a, b, c);
  case Sys_writev: return Libc_dispatch::writev(a, b, c);
  case Sys_ioctl: return Libc_dispatch::ioctl(a, b, c);
  // The standard streams are the log, which has no position.
  case Sys_lseek:
  case Sys_llseek:
    return -Ebadf;
  case Sys_brk: return Libc_dispatch::brk(a);
  case Sys_mmap2: return Libc_dispatch::mmap2(a, b, c, d, e, f);
  case Sys_munmap: return Libc_dispatch::munmap(a, b);
  case Sys_clock_gettime: return Libc_dispatch::clock_gettime32(a, b);
  case Sys_clock_gettime64: return Libc_dispatch::clock_gettime64(a, b);
  case Sys_nanosleep: return Libc_dispatch::nanosleep32(a, b);
  case Sys_clock_nanosleep: return Libc_dispatch::clock_nanosleep32(a, b, c, d);
  case Sys_clock_nanosleep64: return Libc_dispatch::clock_nanosleep64(a, b, c, d);
  case Sys_rt_sigprocmask: return Libc_dispatch::rt_sigprocmask(a, b, c, d);
  case Sys_rt_sigaction: return Libc_dispatch::rt_sigaction(a, b, c, d);
  case Sys_rt_sigpending: return Libc_dispatch::rt_sigpending(a, b);
  case Sys_sigaltstack: return Libc_dispatch::sigaltstack(a, b);
  case Sys_setitimer: return Libc_dispatch::setitimer(a, b, c);
  case Sys_getitimer: return Libc_dispatch::getitimer(a, b);
  case Sys_tkill: return Libc_dispatch::tkill(a, b);
  case Sys_set_tid_address: return Libc_dispatch::set_tid_address(a);
  case Sys_gettid: return Libc_dispatch::current_tid();
  // The sixth argument, which Linux's own clone lacks, is the address where the new thread starts.
  case Sys_clone: return Libc_dispatch::clone(a, b, c, d, e, f);
  // The last argument picks the layout of a wait's timeout, Timespec32 here and Timespec64 below;
  // for a requeue the same d is a count of waiters to move.
  case Sys_futex: return Libc_dispatch::futex(a, b, c, d, e, f, false);
  case Sys_futex_time64: return Libc_dispatch::futex(a, b, c, d, e, f, true);
  case Sys_getpid: return Libc_dispatch::Task_id;
  case Sys_arm_set_tls:
    q7_libc_set_tls(reinterpret_cast<void *>(a));
    return 0;
  // No break is needed, since exit_thread never returns: it ends the whole program while no other
  // thread was made, else leaves for the record's exit stack.
  case Sys_exit: Libc_dispatch::exit_thread(a);
  case Sys_exit_group:
    q7_libc_exit(static_cast<int>(a));
  default: return Libc_dispatch::not_served(number);
  }
}
