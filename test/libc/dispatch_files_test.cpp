// With a file layer installed, the file calls reach it with their
// arguments in its form, and the break no longer moves.

#include <gtest/gtest.h>
#include "linux_abi.h"
#include <q7/libc_backends.h>
#include <cstring>
#include <string>
#include <vector>

// Declared by hand with the call number first and six arguments after it, all as long; pointers
// are passed as numbers.
extern "C" long q7_syscall_dispatch(long, long, long, long, long, long, long);

namespace {

using namespace Linux_abi;

// Each layer call as text, and the answer every call gets.
std::vector<std::string> seen;
// Returned by every layer entry except lseek, so a 7 coming out of the dispatcher shows that the
// layer's result was passed on unchanged.
long answer = 7;
// Needs more than 32 bits on purpose: the seek test uses it to tell the call that stores a full
// position from the one that has to refuse it.
long long seek_answer = 0x123456789ll;

// Builds both the recorded calls and the expected ones, so the two can be compared as plain
// strings. text("close", {4}) gives "close 4".
std::string text(char const *what, std::initializer_list<long long> args)
{
  std::string s = what;
  for (long long a : args)
    s += " " + std::to_string(a);
  return s;
}

long record(char const *what, std::initializer_list<long long> args)
{
  seen.push_back(text(what, args));
  return answer;
}

// Turns a pointer into the same number that a test passes as a long argument, so recorded and
// expected addresses match.
template <typename T> long long addr(T const *p) { return reinterpret_cast<long>(p); }

// The entries are matched to the members of q7_libc_files by position, so their order must follow
// that struct. The lambdas capture nothing, which lets them become plain function pointers; that
// is why the record and the answers are globals.
q7_libc_files const layer = {
  [](int d, char const *p, int f, int m) { return record(("openat " + std::string(p)).c_str(), {d, f, m}); },
  [](int fd) { return record("close", {fd}); },
  [](int fd, int min) { return record("dup", {fd, min}); },
  [](int fd, int to) { return record("dup2", {fd, to}); },
  [](int fd, int c, long a) { return record("fcntl", {fd, c, a}); },
  [](int fd, void const *iov, int n) {
    // Only the first piece is recorded, next to the number of pieces. That is enough to see a
    // plain read arrive as a vector of one: buffer b and length 8 become "readv 3 1", then b and
    // 8.
    auto const *v = static_cast<Iovec const *>(iov);
    return record("readv", {fd, n, addr(v[0].base), static_cast<long long>(v[0].length)});
  },
  [](int fd, void const *iov, int n) {
    auto const *v = static_cast<Iovec const *>(iov);
    return record("writev", {fd, n, addr(v[0].base), static_cast<long long>(v[0].length)});
  },
  [](int fd, void *b, unsigned long n, long long o) { return record("pread", {fd, addr(b), static_cast<long long>(n), o}); },
  [](int fd, long long o, int w) -> long long { record("lseek", {fd, o, w}); return seek_answer; },
  [](int d, char const *p, void *st, int f) { return record(("fstatat '" + std::string(p) + "'").c_str(), {d, addr(st), f}); },
  [](int fd, void *b, unsigned long n) { return record("getdents", {fd, addr(b), static_cast<long long>(n)}); },
  [](int fd, unsigned long r, long a) { return record("ioctl", {fd, static_cast<long long>(r), a}); },
  [](int d, char const *p, int m, int f) { return record(("faccessat " + std::string(p)).c_str(), {d, m, f}); },
  [](unsigned long a, unsigned long n, unsigned long p, unsigned long f, int fd, unsigned long o) {
    return record("mmap2", {static_cast<long long>(a), static_cast<long long>(n), static_cast<long long>(p),
                            static_cast<long long>(f), fd, static_cast<long long>(o)});
  },
  [](unsigned long a, unsigned long n) { return record("munmap", {static_cast<long long>(a), static_cast<long long>(n)}); },
  [](unsigned long a, unsigned long o, unsigned long n, unsigned long f, unsigned long t) {
    return record("mremap", {static_cast<long long>(a), static_cast<long long>(o), static_cast<long long>(n),
                             static_cast<long long>(f), static_cast<long long>(t)});
  },
  [](unsigned long a, unsigned long n, unsigned long p) {
    return record("mprotect", {static_cast<long long>(a), static_cast<long long>(n), static_cast<long long>(p)});
  },
};

// Installs the layer through the global pointer that the dispatcher consults and takes it away
// again, so tests outside this fixture run without one. seek_answer is not reset here; a test that
// changes it has to restore it.
class Dispatch_files : public ::testing::Test
{
protected:
  void SetUp() override
  {
    seen.clear();
    answer = 7;
    q7_libc_file_layer = &layer;
  }
  void TearDown() override { q7_libc_file_layer = nullptr; }
  // Arguments left out are passed as 0, so a test names only those its call uses.
  long call(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
  {
    return q7_syscall_dispatch(n, a, b, c, d, e, f);
  }
};

TEST_F(Dispatch_files, each_call_reaches_the_layer_in_its_form)
{
  char buf[8];
  char const *path = "rom/x";
  long const b = reinterpret_cast<long>(buf), p = reinterpret_cast<long>(path);
  struct Case { long n, a, b, c, d, e, f; std::string expected; };
  // Each row holds a call number, six raw arguments and the layer call they must turn into. Older
  // calls arrive in their newer form: open becomes openat with directory -100, and fstat64 becomes
  // fstatat with an empty path and flag 0x1000. pread64 skips its fourth argument and joins the
  // last two, low half first, so 0x10 and 0x2 give the offset 0x200000010.
  Case const cases[] = {
    { Sys_read, 3, b, 8, 0, 0, 0, text("readv", {3, 1, b, 8}) },
    { Sys_write, 1, b, 5, 0, 0, 0, text("writev", {1, 1, b, 5}) },
    { Sys_readv, 3, b, 2, 0, 0, 0, text("readv", {3, 2, 0, 0}) },
    { Sys_open, p, 0x10000, 0644, 0, 0, 0, text("openat rom/x", {-100, 0x10000, 0644}) },
    { Sys_openat, 5, p, 1, 2, 0, 0, text("openat rom/x", {5, 1, 2}) },
    { Sys_close, 4, 0, 0, 0, 0, 0, text("close", {4}) },
    { Sys_dup, 4, 0, 0, 0, 0, 0, text("dup", {4, 0}) },
    { Sys_dup2, 4, 9, 0, 0, 0, 0, text("dup2", {4, 9}) },
    { Sys_dup3, 4, 9, 0, 0, 0, 0, text("dup2", {4, 9}) },
    { Sys_fcntl64, 1, 3, 0, 0, 0, 0, text("fcntl", {1, 3, 0}) },
    { Sys_fcntl, 1, 0, 10, 0, 0, 0, text("fcntl", {1, 0, 10}) },
    { Sys_stat64, p, b, 0, 0, 0, 0, text("fstatat 'rom/x'", {-100, b, 0}) },
    { Sys_lstat64, p, b, 0, 0, 0, 0, text("fstatat 'rom/x'", {-100, b, 0}) },
    { Sys_fstat64, 3, b, 0, 0, 0, 0, text("fstatat ''", {3, b, 0x1000}) },
    { Sys_fstatat64, 3, p, b, 0x100, 0, 0, text("fstatat 'rom/x'", {3, b, 0x100}) },
    { Sys_getdents64, 3, b, 2048, 0, 0, 0, text("getdents", {3, b, 2048}) },
    { Sys_ioctl, 1, 0x541b, b, 0, 0, 0, text("ioctl", {1, 0x541b, b}) },
    { Sys_access, p, 4, 0, 0, 0, 0, text("faccessat rom/x", {-100, 4, 0}) },
    { Sys_faccessat, 3, p, 2, 0, 0, 0, text("faccessat rom/x", {3, 2, 0}) },
    { Sys_pread64, 3, b, 8, 0, 0x10, 0x2, text("pread", {3, b, 8, 0x200000010ll}) },
    { Sys_mmap2, 0x10000, 4096, 3, 0x22, -1, 5, text("mmap2", {0x10000, 4096, 3, 0x22, -1, 5}) },
    { Sys_munmap, 0x10000, 4096, 0, 0, 0, 0, text("munmap", {0x10000, 4096}) },
    { Sys_mremap, 0x10000, 4096, 8192, 1, 0, 0, text("mremap", {0x10000, 4096, 8192, 1, 0}) },
    { Sys_mprotect, 0x10000, 4096, 1, 0, 0, 0, text("mprotect", {0x10000, 4096, 1}) },
  };
  for (Case const &c : cases)
    {
      seen.clear();
      EXPECT_EQ(call(c.n, c.a, c.b, c.c, c.d, c.e, c.f), 7) << c.expected;
      // An assertion rather than an expectation, because seen[0] is read next and must exist.
      ASSERT_EQ(seen.size(), 1u) << c.expected;
      // Vectors of several pieces are the layer's to read.
      if (c.n == Sys_readv)
        EXPECT_EQ(seen[0].substr(0, 8), "readv 3 ");
      else
        EXPECT_EQ(seen[0], c.expected);
    }
}

TEST_F(Dispatch_files, seeks_answer_the_position_as_each_call_wants_it)
{
  long long position = 0;
  // The offset comes in two halves, high one first: 0x1 and 0x10 make 0x100000010. The new
  // position goes out through the pointer, and the call itself answers 0.
  EXPECT_EQ(call(Sys_llseek, 3, 0x1, 0x10, reinterpret_cast<long>(&position), 2), 0);
  EXPECT_EQ(seen.back(), text("lseek", {3, 0x100000010ll, 2}));
  EXPECT_EQ(position, 0x123456789ll);
  // With no place to store the position the call fails with -Efault instead of writing through
  // null.
  EXPECT_EQ(call(Sys_llseek, 3, 0, 0, 0, 0), -Efault);
  // This call has to return the position itself, and 0x123456789 does not fit in 32 bits. The
  // layer is still asked first, as the record below shows, so the error comes from checking its
  // answer.
  EXPECT_EQ(call(Sys_lseek, 3, -5, 1), -Eoverflow);
  EXPECT_EQ(seen.back(), text("lseek", {3, -5, 1}));
  // A negative answer is an error code, and both calls hand it back as it is, without storing it
  // as a position or reporting an overflow.
  seek_answer = -29;
  EXPECT_EQ(call(Sys_llseek, 1, 0, 0, reinterpret_cast<long>(&position), 1), -29);
  EXPECT_EQ(call(Sys_lseek, 1, 0, 1), -29);
  seek_answer = 100;
  EXPECT_EQ(call(Sys_lseek, 3, 100, 0), 100);
  // Later tests in this process expect the large answer, and SetUp does not put it back.
  seek_answer = 0x123456789ll;
}

TEST_F(Dispatch_files, the_break_stays_and_dup3_onto_itself_is_refused)
{
  // With a layer installed the break is reported as 0 both when it is queried and when a new end
  // is asked for.
  EXPECT_EQ(call(Sys_brk, 0), 0);
  EXPECT_EQ(call(Sys_brk, 0x800000), 0);
  // Duplicating a descriptor onto itself is refused before the layer is reached, which the empty
  // record confirms.
  EXPECT_EQ(call(Sys_dup3, 4, 4, 0), -Einval);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Dispatch_files, without_a_layer_the_calls_are_the_logs_or_not_served)
{
  // Undoes what SetUp installed. Now close is not served at all, while lseek on descriptor 1 gets
  // -Ebadf, and neither leaves a record.
  q7_libc_file_layer = nullptr;
  EXPECT_EQ(call(Sys_close, 4), -Enosys);
  EXPECT_EQ(call(Sys_lseek, 1, 0, 1), -Ebadf);
  EXPECT_TRUE(seen.empty());
}

}
