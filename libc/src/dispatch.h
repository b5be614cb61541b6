#pragma once
// The served system calls of the C library, one function per call. Each
// answers like the Linux entry: a result, or -errno. None touches errno or
// thread-local storage: the C library calls them before the thread pointer is
// set.

namespace Libc_dispatch {

// The one thread there is until the thread back-end exists, and the id of
// the task it runs in, which stays the same for the program's life.
constexpr long Main_thread_id = 1;
constexpr long Task_id = 1;

long write(long fd, long text, long length);
long writev(long fd, long vector, long count);
long ioctl(long fd, long request, long argument);

long brk(long end);
long mmap2(long address, long length, long prot, long flags, long fd, long page_offset);
long munmap(long address, long length);

long clock_gettime32(long clock, long time);
long clock_gettime64(long clock, long time);
// The clocks that run on the KIP clock.
bool is_kip_clock(long clock);

long nanosleep32(long request, long remainder);
long clock_nanosleep32(long clock, long flags, long request, long remainder);
long clock_nanosleep64(long clock, long flags, long request, long remainder);

long rt_sigprocmask(long how, long set, long old_set, long set_size);
long rt_sigaction(long signal, long action, long old_action, long set_size);
long rt_sigpending(long set, long set_size);
long sigaltstack(long stack, long old_stack);
long setitimer(long which, long value, long old_value);
long getitimer(long which, long value);
long tkill(long thread, long signal);

// Threads: clone as the C library's clone sends it (start is where the
// new thread begins, on stack), the end of one thread, and futex (the
// timeout a Timespec64 when time64).
long clone(long flags, long stack, long parent_tid, long tls, long child_tid, long start);
[[noreturn]] void exit_thread(long status);
long current_tid();
long set_tid_address(long address);
long futex(long address, long op, long value, long timeout, long address2, long value3,
           bool time64);

// The calls of the file layer, once the program has one: true when
// number is one of them, with its answer in *result.
bool file_call(long number, long a, long b, long c, long d, long e, long f, long *result);

// Answers -ENOSYS; in a debug build the first call of each number is logged.
long not_served(long number);

} // namespace Libc_dispatch
