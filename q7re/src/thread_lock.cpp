// The lock of the program's threads.

#include "q7/re/util/thread_lock.h"

#include "q7/ipc.h"

namespace Vorq::Util {

// A recursive spin lock that knows its holder by the address of the thread's UTCB. Nested locks
// only count in _again; other threads retry, calling lend_time between tries if it is set.
void (*Thread_lock::lend_time)(unsigned long holder);

void Thread_lock::lock()
{
  unsigned long const self = reinterpret_cast<unsigned long>(q7_current_utcb());
  // Relaxed is enough: only this thread ever stores its own address here.
  if (__atomic_load_n(&_holder, __ATOMIC_RELAXED) == self)
    {
      ++_again;
      return;
    }
  for (;;)
    {
      unsigned long holder = 0;
      if (__atomic_compare_exchange_n(&_holder, &holder, self, false, __ATOMIC_ACQUIRE,
                                      __ATOMIC_RELAXED))
        return;
      if (void (*lend)(unsigned long) = __atomic_load_n(&lend_time, __ATOMIC_RELAXED))
        lend(holder);
    }
}

void Thread_lock::unlock()
{
  if (_again)
    --_again;
  else
    __atomic_store_n(&_holder, 0ul, __ATOMIC_RELEASE);
}

}
