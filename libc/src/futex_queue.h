#pragma once
// The futex waits of the program's threads: one queue for every address,
// in the order the threads came, each waiter asleep on its own semaphore.

#include "thread_records.h"

namespace Libc_threads {

// Waits while *address holds value: 0 when woken, -EAGAIN when the value
// differs, -ETIMEDOUT or -EINTR when the semaphore's wait ended so
// (timeout_us 0: none).
long futex_wait(q7_libc_threads const &layer, int const volatile *address, int value,
                unsigned long long timeout_us);

// Wakes up to count waiters on address, those that came first first;
// answers how many.
long futex_wake(q7_libc_threads const &layer, int const volatile *address, long count);

// Wakes up to count waiters on address and moves up to moved of the rest
// to to; answers how many were woken.
long futex_requeue(q7_libc_threads const &layer, int const volatile *address, long count,
                   long moved, int const volatile *to);

}
