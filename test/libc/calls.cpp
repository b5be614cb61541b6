// errno after each failing call, the clocks, thread-local storage,
// setjmp/longjmp and a thread that cannot be created yet.

#include "check.h"
#include "platform_tests.h"
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

// Each failing call leaves its own error; a successful one leaves errno.
void errno_per_call()
{
  struct Case
  {
    long result;
    int error;
  };
  errno = 0;
  long r = write(0, "x", 1);
  Case const bad_fd{r, errno};
  r = open("/any", O_RDONLY);
  Case const no_files{r, errno};
  timespec ts;
  r = clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  Case const bad_clock{r, errno};
  r = strtol("99999999999999999999", nullptr, 10);
  Case const out_of_range{r == LONG_MAX ? 0 : 1, errno};
  r = write(1, "", 0);
  Case const success{r, errno};

  CHECK(bad_fd.result == -1 && bad_fd.error == EBADF);
  CHECK(no_files.result == -1 && no_files.error == ENOSYS);
  CHECK(bad_clock.result == -1 && bad_clock.error == EINVAL);
  CHECK(out_of_range.result == 0 && out_of_range.error == ERANGE);
  CHECK(success.result == 0 && success.error == ERANGE);
}

void clocks()
{
  timespec a, b;
  CHECK(clock_gettime(CLOCK_MONOTONIC, &a) == 0);
  CHECK(clock_gettime(CLOCK_MONOTONIC, &b) == 0);
  CHECK(a.tv_nsec >= 0 && a.tv_nsec < 1000000000 && a.tv_nsec % 1000 == 0);
  CHECK(b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec));
  CHECK(time(nullptr) >= a.tv_sec);
}

thread_local int per_thread = 5;
int shared_value = 5;

jmp_buf jump;
[[gnu::noinline]] void jump_back(int value) { longjmp(jump, value); }

// d8 is callee-saved: setjmp must keep it, which musl does only when the
// aux vector says there is a VFP unit.
double set_d8(double v)
{
  asm volatile("vmov.f64 d8, %P0" : : "w"(v) : "d8");
  return v;
}
double read_d8()
{
  double v;
  asm volatile("vmov.f64 %P0, d8" : "=w"(v));
  return v;
}

void jumps()
{
  volatile int rounds = 0;
  set_d8(2.5);
  if (int const v = setjmp(jump); v < 3) {
    rounds = rounds + 1;
    set_d8(-1.0);
    jump_back(v + 1);
  }
  CHECK(rounds == 3);
  CHECK(read_d8() == 2.5);
}

void *thread_body(void *) { return nullptr; }

} // namespace

void test_errno() { errno_per_call(); }

void test_clock() { clocks(); }

void test_jumps_and_threads()
{
  CHECK(per_thread == 5 && &per_thread != &shared_value);
  per_thread = 6;
  CHECK(per_thread == 6);

  jumps();

  // No thread back-end yet: creation fails cleanly.
  pthread_t t;
  CHECK(pthread_create(&t, nullptr, thread_body, nullptr) == EAGAIN);
}
