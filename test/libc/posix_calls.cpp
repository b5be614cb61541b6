// The calls a program makes every day and that must answer the same on the
// host and on the board: anonymous mappings of any length, a seek on the
// standard streams, the task's id, the configuration table and sleeping.

#include "check.h"
#include "platform_tests.h"
#include <errno.h>
#include <initializer_list>
#include <stdint.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr long Page = 4096;

long long now_us()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1'000;
}

// A length that is not a whole page maps the pages it touches, all of them
// usable, and unmaps them the same way.
void mappings_round_up_to_whole_pages()
{
  for (long length : {1l, Page - 1, Page, Page + 1, 3 * Page + 1}) {
    auto *p = static_cast<unsigned char *>(
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    CHECK(p != MAP_FAILED);
    if (p == MAP_FAILED)
      continue;
    long const rounded = (length + Page - 1) / Page * Page;
    CHECK(reinterpret_cast<uintptr_t>(p) % Page == 0);
    CHECK(p[0] == 0 && p[rounded - 1] == 0);
    p[rounded - 1] = 1;
    CHECK(munmap(p, length) == 0);
  }
  errno = 0;
  CHECK(mmap(nullptr, 0, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED);
  CHECK(errno == EINVAL);
}

// The standard streams go to the log, which has no position.
void a_seek_answers_a_bad_descriptor()
{
  for (int fd : {0, 1, 2}) {
    errno = 0;
    CHECK(lseek(fd, 0, SEEK_CUR) == -1 && errno == EBADF);
  }
}

void the_task_id_stays()
{
  pid_t const id = getpid();
  CHECK(id > 0);
  CHECK(getpid() == id);
}

void configuration_from_the_runtimes_table()
{
  struct Case
  {
    int name;
    long value;
  };
  for (Case const c : {Case{_SC_CHILD_MAX, 2000}, Case{_SC_CLK_TCK, 1000}, Case{_SC_OPEN_MAX, 512},
                       Case{_SC_PAGESIZE, 4096}, Case{_SC_NPROCESSORS_ONLN, 4},
                       Case{_SC_MONOTONIC_CLOCK, 200112}, Case{_SC_STREAM_MAX, 0}})
    CHECK(sysconf(c.name) == c.value);
}

// A sleep takes at least what it asked for and leaves the remainder alone;
// a request out of range is refused.
void sleeps_last_what_they_ask()
{
  timespec const two_ms{0, 2'000'000};
  timespec remainder{-7, -7};
  long long const start = now_us();
  CHECK(nanosleep(&two_ms, &remainder) == 0);
  CHECK(now_us() - start >= 2'000);
  CHECK(remainder.tv_sec == -7 && remainder.tv_nsec == -7);

  long long const before_usleep = now_us();
  CHECK(usleep(1'500) == 0);
  CHECK(now_us() - before_usleep >= 1'500);

  for (timespec const bad : {timespec{0, 1'000'000'000}, timespec{0, -1}, timespec{-1, 0}}) {
    errno = 0;
    CHECK(nanosleep(&bad, nullptr) == -1 && errno == EINVAL);
  }
  CHECK(clock_nanosleep(CLOCK_PROCESS_CPUTIME_ID, 0, &two_ms, nullptr) == EINVAL);
}

} // namespace

void test_posix_calls()
{
  mappings_round_up_to_whole_pages();
  a_seek_answers_a_bad_descriptor();
  the_task_id_stays();
  configuration_from_the_runtimes_table();
  sleeps_last_what_they_ask();
}
