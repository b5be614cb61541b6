// Thread-local destructors: at a thread's end, and at exit for the thread
// that calls it, newest first, including those queued while they run.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "thread_exit_dtors.h"

namespace {

// Callbacks append their tags to one shared string, so the order they ran in can be compared as
// text. The second test forks and reads its order from a pipe, because that callback runs inside
// the child's exit.
std::string ran;

void note(void *tag)
{
  ran += static_cast<char const *>(tag);
}

void note_and_queue(void *tag)
{
  note(tag);
  // Queued while b runs, this is the newest entry left, so it runs before the older a.
  Exrt::add_thread_exit_dtor(note, const_cast<char *>("(late)"));
}

void *queue_three(void *)
{
  Exrt::add_thread_exit_dtor(note, const_cast<char *>("a"));
  Exrt::add_thread_exit_dtor(note_and_queue, const_cast<char *>("b"));
  Exrt::add_thread_exit_dtor(note, const_cast<char *>("c"));
  return nullptr;
}

}

TEST(Thread_exit_dtors, run_at_the_end_of_their_thread_newest_first)
{
  ran.clear();
  pthread_t t;
  ASSERT_EQ(0, pthread_create(&t, nullptr, queue_three, nullptr));
  // The join also orders the thread's appends to ran before the unlocked read below.
  ASSERT_EQ(0, pthread_join(t, nullptr));
  EXPECT_EQ("cb(late)a", ran);
}

// Another thread's end leaves them queued; exit runs them.
TEST(Thread_exit_dtors, the_exiting_thread_runs_its_own_at_exit)
{
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t const pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Static, so the lambda can use it without a capture.
    static int out = fds[1];
    Exrt::add_thread_exit_dtor([](void *) { ssize_t n = write(out, "x", 1); (void)n; },
                               nullptr);
    pthread_t t;
    pthread_create(&t, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
    pthread_join(t, nullptr);
    // Marks the moment before exit: a destructor run by the other thread's end would give "x|".
    ssize_t n = write(out, "|", 1);
    (void)n;
    std::exit(0);
  }
  // With this write end still open, the read loop would never see end of file.
  close(fds[1]);
  std::string got;
  char buf[8];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, n);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("|x", got);
}
