#include "thread_block.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "q7/libc_backends.h"
#include "q7/panic.h"

// The C library's process record, as far as the loader reads it: the lock
// switch and the size of a thread block (musl 1.2.3, which the build pins).
struct Libc_head
{
  char can_do_threads;
  char threaded;
  char secure;
  signed char need_locks;
  int threads_minus_1;
  std::size_t *auxv;
  void *tls_head;
  std::size_t tls_size, tls_align, tls_cnt;
};

extern "C" {
extern Libc_head __libc;
void *__copy_tls(unsigned char *mem);
}

namespace Rilo {

namespace {

// Words of the thread record before its id: self, prev, next, sysinfo.
enum : unsigned { Self_word = 0, Tid_word = 4 };

std::uintptr_t thread_pointer()
{
  std::uintptr_t tp;
  asm volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(tp));
  return tp;
}

}

// The allocator's lock only. The streams stay unlocked: the loading
// thread can fault while it prints, and with the stream locked the server
// thread would spin on the lock to print that fault's trace, above the
// faulting thread's priority, for ever.
void enable_libc_locks()
{
  __atomic_store_n(&__libc.need_locks, 1, __ATOMIC_SEQ_CST);
}

std::uintptr_t make_thread_block(int thread_id)
{
  auto *const own = reinterpret_cast<unsigned char *>(pthread_self());
  std::size_t const record = thread_pointer() - reinterpret_cast<std::uintptr_t>(own);
  auto const *const words = reinterpret_cast<std::uintptr_t const *>(own);
  // The record must be the one the build was made for.
  if (words[Self_word] != reinterpret_cast<std::uintptr_t>(own) || record < sizeof(std::uintptr_t) * (Tid_word + 1))
    vorq_panic("vorq_rilo: the C library's thread record is not musl 1.2.3's\n");
  auto *mem = static_cast<unsigned char *>(std::calloc(1, __libc.tls_size));
  if (!mem)
    return 0;
  // Where the block goes, then the first thread's record over it, then
  // the thread-local data and its vector fresh from the image.
  auto *const block = static_cast<unsigned char *>(__copy_tls(mem));
  std::memcpy(block, own, record);
  __copy_tls(mem);
  auto *const w = reinterpret_cast<std::uintptr_t *>(block);
  w[Self_word] = reinterpret_cast<std::uintptr_t>(block);
  w[Tid_word] = std::uintptr_t(thread_id);
  return reinterpret_cast<std::uintptr_t>(block) + record;
}

void enter_thread_block(std::uintptr_t tp)
{
  q7_libc_set_tls(reinterpret_cast<void *>(tp));
}

}
