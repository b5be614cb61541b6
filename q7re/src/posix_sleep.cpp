// The standard library's sleeping and yielding on the kernel.

#include <cerrno>
#include <ctime>

#include <sched.h>

#include "q7/ipc.h"
#include "q7/sleep.h"

extern "C" int nanosleep(struct timespec const *req, struct timespec *)
{
  enum : unsigned long { Ns_max = 999999999 };
  if (!req)
    {
      errno = EFAULT;
      return -1;
    }
  if ((unsigned long)req->tv_nsec > Ns_max || req->tv_sec < 0)
    {
      errno = EINVAL;
      return -1;
    }
  q7_usleep(uint64_t(req->tv_sec) * 1000000 + (unsigned long)req->tv_nsec / 1000);
  return 0;
}

extern "C" int sched_yield(void)
{
  Q7::invoke(Q7_SEL_RECV_NOBODY, 0, Q7_TIMEOUT_BOTH_ZERO, q7_current_utcb());
  return 0;
}
