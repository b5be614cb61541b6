#pragma once
// What the C library's system-call dispatch needs from the runtime library.
// The runtime (or a test's stand-in) defines all of these functions; calls
// that need none of them (files, mappings of files, threads) answer -ENOSYS
// in the dispatch itself until their back-ends exist.
// They run before the thread pointer is set and under the C library's own
// locks: none of them may use errno, thread-local storage or stdio, and none
// may throw.

#ifdef __cplusplus
extern "C" {
#endif

// Sends length bytes to the program's log; answers the bytes taken or -errno.
long q7_libc_log_write(char const *text, unsigned long length);

// Sets the thread pointer (the user read-only thread-ID register).
void q7_libc_set_tls(void *thread_pointer);

// Moves the end of the heap to end: answers the new end, or the current end
// when it cannot move there (so that 0 asks for the current end).
unsigned long q7_libc_heap_brk(unsigned long end);

// Maps length bytes (a multiple of the page size) of zeroed memory anywhere;
// answers the address or -errno.
long q7_libc_heap_map(unsigned long length);

// Gives back memory of q7_libc_heap_map; answers 0 or -errno.
long q7_libc_heap_unmap(unsigned long address, unsigned long length);

// The KIP clock: microseconds since the system started.
unsigned long long q7_libc_clock_us(void);

// Sleeps about us microseconds; it may end a little early, but never wakes
// for anything else.
void q7_libc_sleep_us(unsigned long long us);

// Ends the program with its exit status: the runtime's _exit.
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void q7_libc_exit(int status);

#ifdef __cplusplus
}
#endif
