#pragma once
// A terminate handler at work in a child process, so that its abort ends
// the child and not the test.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Exrt_test {

struct Outcome
{
  std::string err;
  int status;
};

// Runs install, then what, in a child with its standard error on a pipe,
// where nothing catches what it throws; the child never returns into the
// test.
template <typename Install, typename F>
Outcome run_terminating_child(Install install, F what)
{
  int fds[2];
  EXPECT_EQ(0, pipe(fds));
  pid_t const pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    install();
    // No handler of the test's may catch it.
    [&]() noexcept { what(); }();
    _exit(99);
  }
  close(fds[1]);
  Outcome o;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    o.err.append(buf, n);
  close(fds[0]);
  waitpid(pid, &o.status, 0);
  return o;
}

// The report with its first address replaced by "@", without the line
// qemu-arm adds for the signal that ended the child.
inline std::string without_address(std::string const &err)
{
  std::string const report = std::regex_replace(err, std::regex("qemu: [^\n]*\n"), "");
  return std::regex_replace(report, std::regex("from 0x[0-9a-f]+"), "from 0x@",
                            std::regex_constants::format_first_only);
}

}
