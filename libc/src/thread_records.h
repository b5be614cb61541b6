#pragma once
// The program's threads as the dispatch keeps them: one record each, found
// from the thread's UTCB, and the free UTCBs of the task. The first thread
// has record 0 from the start; the others take theirs in clone.

#include <q7/libc_backends.h>

namespace Libc_threads {

enum : unsigned
{
  Max_threads = 64,
  Exit_stack_words = 192,
  Utcb_size = 0x200,
};

enum State : int
{
  Free,
  Running,
  // Off its stack and out of the loader's table: the next clone destroys
  // its kernel thread and gives its UTCB back.
  Exited,
};

struct Record
{
  q7_libc_thread kernel;    // first: the runtime reads the capability here
  long tid;
  int *clear_tid;           // cleared and woken when the thread has ended
  int state;
  // The futex queue: the address waited on and the next waiter.
  int const volatile *futex;
  Record *next_waiter;
  // Where the thread ends, once its own stack may be freed.
  alignas(8) unsigned long exit_stack[Exit_stack_words];
};

// The calling thread as a lock names its holder: never 0.
unsigned long holder_word(q7_libc_threads const &layer);

// A lock the holder's thread is lent time to while others wait.
class Lock
{
public:
  void acquire(q7_libc_threads const &layer, unsigned long self);
  void release() { __atomic_store_n(&_holder, 0ul, __ATOMIC_RELEASE); }

private:
  unsigned long _holder = 0;
};

// The calling thread's record: the first thread's when its UTCB names none.
Record &self(q7_libc_threads const &layer);
Record &main_record();
// Whether a thread other than the first was ever made.
bool threads_made();

// Under the table's lock, which clone holds around these.
Lock &table_lock();
// A free record with its tid, state Running; null when all are taken.
Record *take_record();
// Destroys the kernel threads of exited threads and frees their records
// and UTCBs.
void reap(q7_libc_threads const &layer);
// A UTCB from the free list or the area's untouched end; 0 when none is
// left.
unsigned long take_utcb(q7_libc_threads const &layer);
void give_utcb(unsigned long utcb);

// The record whose tid it is, or null.
Record *by_tid(long tid);

}
