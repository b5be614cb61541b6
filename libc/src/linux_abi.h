#pragma once
// The Linux ARM (EABI) system-call interface as the C library issues it:
// call numbers, error numbers and the records the served calls exchange.

#include <stdint.h>

namespace Linux_abi {

// System-call numbers.
enum Call : long {
  Sys_exit = 1,
  Sys_read = 3,
  Sys_write = 4,
  Sys_open = 5,
  Sys_close = 6,
  Sys_lseek = 19,
  Sys_getpid = 20,
  Sys_access = 33,
  Sys_dup = 41,
  Sys_brk = 45,
  Sys_ioctl = 54,
  Sys_fcntl = 55,
  Sys_dup2 = 63,
  Sys_munmap = 91,
  Sys_mprotect = 125,
  Sys_llseek = 140,
  Sys_readv = 145,
  Sys_writev = 146,
  Sys_nanosleep = 162,
  Sys_mremap = 163,
  Sys_setitimer = 104,
  Sys_getitimer = 105,
  Sys_rt_sigaction = 174,
  Sys_rt_sigprocmask = 175,
  Sys_rt_sigpending = 176,
  Sys_sigaltstack = 186,
  Sys_pread64 = 180,
  Sys_mmap2 = 192,
  Sys_stat64 = 195,
  Sys_lstat64 = 196,
  Sys_fstat64 = 197,
  Sys_getdents64 = 217,
  Sys_fcntl64 = 221,
  Sys_gettid = 224,
  Sys_tkill = 238,
  Sys_futex = 240,
  Sys_exit_group = 248,
  Sys_set_tid_address = 256,
  Sys_clock_gettime = 263,
  Sys_clock_nanosleep = 265,
  Sys_openat = 322,
  Sys_fstatat64 = 327,
  Sys_faccessat = 334,
  Sys_dup3 = 358,
  Sys_clock_gettime64 = 403,
  Sys_clock_nanosleep64 = 407,
  Sys_futex_time64 = 422,
  Sys_clone = 120,
  Sys_sched_yield = 158,
  Sys_arm_set_tls = 0xf0005,
};

// Error numbers, answered negated.
enum Errno : long {
  Eperm = 1,
  Esrch = 3,
  Eintr = 4,
  Eio = 5,
  Ebadf = 9,
  Eagain = 11,
  Enomem = 12,
  Efault = 14,
  Einval = 22,
  Enotty = 25,
  Enosys = 38,
  Eoverflow = 75,
  Etimedout = 110,
};

// Path calls relative to the working directory, and fstatat's flag that
// asks for the descriptor's own file.
constexpr long At_fdcwd = -100;
constexpr long At_empty_path = 0x1000;

// Descriptors of the standard streams.
constexpr long Stdout_fd = 1;
constexpr long Stderr_fd = 2;

// ioctl request that asks for a terminal's window size.
constexpr unsigned long Tiocgwinsz = 0x5413;
struct Winsize { uint16_t row, col, xpixel, ypixel; };

// Anonymous mappings, in pages: a length is rounded up to whole pages.
constexpr unsigned long Page_size = 4096;
constexpr unsigned long Prot_read_write = 0x3;
constexpr unsigned long Map_fixed = 0x10;
constexpr unsigned long Map_anonymous = 0x20;

// Clocks.
enum Clock : long {
  Clock_realtime = 0,
  Clock_monotonic = 1,
  Clock_monotonic_raw = 4,
  Clock_realtime_coarse = 5,
  Clock_monotonic_coarse = 6,
  Clock_boottime = 7,
};
// clock_nanosleep's flag: the time is the end, not the length.
constexpr long Timer_abstime = 1;
struct Timespec32 { int32_t sec; int32_t nsec; };
struct Timespec64 { int64_t sec; int32_t nsec; int32_t pad; };

struct Iovec { void const* base; unsigned long length; };
constexpr long Iov_max = 1024;

// Signals: the mask of rt_sigprocmask is 64 bits, bit n-1 for signal n.
enum Sig_how : long { Sig_block = 0, Sig_unblock = 1, Sig_setmask = 2 };
constexpr unsigned long Sigset_bytes = 8;
constexpr long Signal_max = 64;
enum Signal : long {
  Sigkill = 9,
  Sigchld = 17,
  Sigcont = 18,
  Sigstop = 19,
  Sigtstp = 20,
  Sigttin = 21,
  Sigttou = 22,
  Sigurg = 23,
  Sigwinch = 28,
};

} // namespace Linux_abi
