#pragma once
// What the C library's system-call dispatch needs from the runtime library.
// The runtime (or a test's stand-in) defines all of these functions; calls
// that need none of them (threads) answer -ENOSYS in the dispatch itself
// until their back-ends exist. The file calls go to the file layer once a
// program's runtime has installed one (q7_libc_file_layer).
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

// Sleeps about us microseconds; it may end a little early. 0, or -EINTR
// when a signal for the thread cut it short.
long q7_libc_sleep_us(unsigned long long us);

// Ends the program with its exit status: the runtime's _exit.
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void q7_libc_exit(int status);

/* One request of the loader's signal interface (environment word 7): count
 * words, and a thread sent along as a capability item: none for 0, the
 * calling thread for Q7_LIBC_CALLING_THREAD, else the thread whose
 * capability selector with_thread is. Answers the reply label with its
 * reply_count words in reply, a negative code, or -ENOSYS when the
 * program has none. */
enum { Q7_LIBC_CALLING_THREAD = 1 };

/* What the calling thread shares with its loader (q7/signal_shared.h), or
 * null when it shares nothing. */
struct q7_signal_shared;
struct q7_signal_shared *q7_libc_signal_shared(void);
long q7_libc_signal_call(unsigned long const *words, unsigned count, int with_thread,
                         unsigned long *reply, unsigned reply_count);

/* Called by the dynamic loader (libc.so as a program's interpreter), once
 * its own relocations and thread pointer are in place, with the aux vector
 * (pairs of words ended by type 0), before it opens the program's
 * libraries: the runtime records the aux values and builds what those
 * opens and mappings need. */
void q7_libc_dynamic_start(unsigned long const *aux_vector);

/* The file layer: descriptors, paths and memory mappings. Each call
 * answers a result or -errno; records are the Linux ARM ones. */
struct q7_libc_files
{
  long (*openat)(int dirfd, char const *path, int flags, int mode);
  long (*close)(int fd);
  /* The lowest free descriptor at or above min, for fd's file. */
  long (*dup)(int fd, int min);
  long (*dup2)(int fd, int to);
  long (*fcntl)(int fd, int command, long argument);
  long (*readv)(int fd, void const *iov, int count);
  long (*writev)(int fd, void const *iov, int count);
  long (*pread)(int fd, void *buffer, unsigned long length, long long offset);
  long long (*lseek)(int fd, long long offset, int whence);
  long (*fstatat)(int dirfd, char const *path, void *stat64, int flags);
  long (*getdents)(int fd, void *buffer, unsigned long size);
  long (*ioctl)(int fd, unsigned long request, long argument);
  long (*faccessat)(int dirfd, char const *path, int mode, int flags);
  long (*mmap2)(unsigned long address, unsigned long length, unsigned long prot,
                unsigned long flags, int fd, unsigned long page_offset);
  long (*munmap)(unsigned long address, unsigned long length);
  long (*mremap)(unsigned long old_address, unsigned long old_size, unsigned long new_size,
                 unsigned long flags, unsigned long new_address);
  long (*mprotect)(unsigned long address, unsigned long length, unsigned long prot);
};

/* Null until the program's runtime has built its file layer: until then
 * standard output and error go to the log and the heap to the back-ends
 * above. */
extern struct q7_libc_files const *q7_libc_file_layer;

/* The thread layer: kernel threads, their semaphores and their UTCBs.
 * The C library's clone, futex and exit run over it. */
struct q7_libc_thread
{
  unsigned long thread;     /* capability selectors, 0 when not made */
  unsigned long semaphore;
  unsigned long utcb;
};

struct q7_libc_threads
{
  /* Environment words 10 and 11: the UTCB area's flexpage and the first
   * UTCB nobody took yet. */
  unsigned long *utcb_words;
  /* A semaphore into a fresh slot: 0 or -errno. */
  long (*make_semaphore)(unsigned long *semaphore);
  /* A kernel thread for t->utcb and, unless t has one from the thread
   * before, its semaphore, the UTCB's record word set to record, its
   * signal handler at the loader: 0 or -errno; on a failure no thread
   * stays made. */
  long (*create)(struct q7_libc_thread *t, void *record);
  /* Runs t at ip on sp with its thread pointer tls: 0 or -errno. */
  long (*start)(struct q7_libc_thread const *t, unsigned long tls, unsigned long ip,
                unsigned long sp);
  /* Destroys t's kernel thread and frees its slot; the semaphore stays
   * for the next thread (an ended thread leaves it untriggered). */
  void (*release)(struct q7_libc_thread const *t);
  /* Waits for one trigger of semaphore, at most timeout_us microseconds
   * unless it is 0: 0, -ETIMEDOUT or -EINTR. */
  long (*down)(unsigned long semaphore, unsigned long long timeout_us);
  /* One trigger; never blocks. */
  void (*up)(unsigned long semaphore);
  /* Lends the caller's time to thread (which holds what the caller waits
   * for). */
  void (*switch_to)(unsigned long thread);
  /* The calling thread's record word (its UTCB's). */
  void **(*record_word)(void);
  /* Calls fn(arg) on the stack that ends at top; neither returns. */
  void (*run_on)(void *top, void (*fn)(void *), void *arg);
  /* The first thread's capability. */
  unsigned long main_thread;
  /* How many CPUs are online (null: one). */
  unsigned (*online_cpus)(void);
};

/* Null until the runtime has installed the thread layer: until then there
 * is one thread, and clone fails. */
extern struct q7_libc_threads const *q7_libc_thread_layer;

#ifdef __cplusplus
}
#endif
