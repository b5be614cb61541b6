// The system-call dispatch over fake back-ends: which calls reach which
// back-end, with what, and what the C library gets back.

#include <gtest/gtest.h>
#include "linux_abi.h"
#include "thread_records.h"
#include <q7/libc_backends.h>
#include <q7/signal_shared.h>
#include <cstring>
#include <string>
#include <vector>

// Each test passes a system call number and its arguments to q7_syscall_dispatch through call(),
// with pointers turned into integers by addr(). The dispatch calls back into the q7_libc_
// functions defined further down with C linkage. These record what they were given in the global
// fake and answer from the values a test has put there. The exit back-end throws, and
// exit_status_of catches that, so a call that ends the program can be tested in-process. The
// dispatch keeps a signal mask between calls, so the fixture clears that as well as fake before
// each test. Two derived fixtures add a loader that answers signal requests, and words shared with
// it.
extern "C" long q7_syscall_dispatch(long, long, long, long, long, long, long);

namespace {

using namespace Linux_abi;

// What the fake back-ends saw, and how they answer.
struct Fake_backends
{
  std::string log;
  unsigned log_calls = 0;
  long log_limit = 1 << 20;  // bytes one log call takes at most
  // The first piece of a write to an empty log succeeds and the next one fails, which gives a test
  // a failure in the middle of a gathered write.
  long log_error = 0;        // answered instead once the log holds something
  void *tls = nullptr;
  unsigned long brk_asked = 0;
  unsigned long map_asked = 0;
  unsigned long unmap_asked = 0;
  // Time stands still except when a test sets it or a fake sleep moves it on, so sleep tests take
  // no real time and have exact results.
  unsigned long long clock_us = 0;
  // The lengths of the sleeps asked for; each ends early by a quarter, as
  // a timeout rounded down would.
  std::vector<unsigned long long> sleeps;
  // The next sleep is cut short by a signal.
  bool sleep_interrupted = false;
  // What the calling thread shares with its loader: none unless a test
  // gives it.
  q7_signal_shared *shared = nullptr;
  // The signal interface's requests, with the thread item or not, and
  // its answer (-ENOSYS: none, as for a program without a loader).
  std::vector<std::vector<unsigned long>> signal_requests;
  // Entry i belongs to entry i of signal_requests. It is zero for a request without a thread, and
  // otherwise the value the dispatch passed.
  std::vector<int> with_thread;
  long signal_answer = -Enosys;
  // Words the dispatch asks for past the end of this list read as zero.
  std::vector<unsigned long> signal_reply;
};
Fake_backends fake;

// Thrown by q7_libc_exit in place of ending the process. It has to travel through the dispatch's
// own frames to reach the test.
struct Exited
{
  int status;
};

// Arguments left out are zero, so a pointer a test does not mention arrives as null.
long call(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
  return q7_syscall_dispatch(n, a, b, c, d, e, f);
}
// The dispatch takes each argument as a long, as a system call does. The cast compiles only where
// a long can hold a pointer.
template <typename T> long addr(T *p) { return reinterpret_cast<long>(p); }

// Answers the exit status the call ends the program with, or -1.
int exit_status_of(long n, long a = 0, long b = 0, long c = 0, long d = 0)
{
  // A call that returns has its result dropped and gives -1, which no expected exit status here
  // equals.
  try {
    call(n, a, b, c, d);
  } catch (Exited const &e) {
    return e.status;
  }
  return -1;
}

class Dispatch : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // This has to come before the call below: it takes away the shared words and signal answer of
    // an earlier test, so that the mask is cleared in the dispatch itself.
    fake = Fake_backends{};
    // No signal left blocked or pending by an earlier test.
    uint64_t none = 0;
    // Clearing the mask can let a signal left pending by an earlier test act, and that ends in
    // q7_libc_exit. The exception is expected then and must not fail the setup.
    try {
      call(Sys_rt_sigprocmask, Sig_setmask, addr(&none), 0, Sigset_bytes);
    } catch (Exited const &) {
    }
    // Drops whatever the clearing call left in the records, so a test counts only its own calls.
    fake = Fake_backends{};
  }
};

TEST_F(Dispatch, write_goes_to_the_log_for_standard_output_and_error_only)
{
  EXPECT_EQ(call(Sys_write, 1, addr("abc"), 3), 3);
  EXPECT_EQ(call(Sys_write, 2, addr("de"), 2), 2);
  EXPECT_EQ(fake.log, "abcde");

  // A null text is an error only when there is something to read from it: length 1 answers
  // -Efault, length 0 answers 0.
  struct Case { long fd, text, length, result; };
  for (auto const &c : {Case{0, addr("x"), 1, -Ebadf}, Case{3, addr("x"), 1, -Ebadf},
                        Case{-1, addr("x"), 1, -Ebadf}, Case{1, addr("x"), -1, -Einval},
                        Case{1, 0, 1, -Efault}, Case{1, 0, 0, 0}})
    EXPECT_EQ(call(Sys_write, c.fd, c.text, c.length), c.result) << "fd " << c.fd;
  EXPECT_EQ(fake.log, "abcde");
  // Still the two writes from the top: neither the refused writes nor the empty one reached the
  // back-end.
  EXPECT_EQ(fake.log_calls, 2u);
}

TEST_F(Dispatch, a_seek_answers_a_bad_descriptor)
{
  // A value no successful seek would store, so a write through the pointer on failure would show.
  // Descriptors 1 and 2 are refused too, although write accepts them.
  long long position = -1;
  for (long fd : {0l, 1l, 2l, 3l}) {
    EXPECT_EQ(call(Sys_llseek, fd, 0, 0, addr(&position), 0), -Ebadf) << fd;
    EXPECT_EQ(call(Sys_lseek, fd, 0, 1), -Ebadf) << fd;
  }
  EXPECT_EQ(position, -1);
}

TEST_F(Dispatch, writev_gathers_the_pieces_in_order_and_skips_empty_ones)
{
  // The empty piece has a null base, so it must be skipped before its pointer is looked at. The
  // rest gives 4 + 3 + 1 = 8 bytes in three log calls.
  Iovec const v[] = {{"one ", 4}, {nullptr, 0}, {"two", 3}, {"!", 1}};
  EXPECT_EQ(call(Sys_writev, 1, addr(v), 4), 8);
  EXPECT_EQ(fake.log, "one two!");
  EXPECT_EQ(fake.log_calls, 3u);
  EXPECT_EQ(call(Sys_writev, 1, addr(v), 0), 0);
  EXPECT_EQ(call(Sys_writev, 0, addr(v), 4), -Ebadf);
  EXPECT_EQ(call(Sys_writev, 1, addr(v), -1), -Einval);
  // One more than the 1024 pieces Linux takes in one call.
  EXPECT_EQ(call(Sys_writev, 1, addr(v), 1025), -Einval);
  EXPECT_EQ(call(Sys_writev, 1, 0, 2), -Efault);
}

// A short write stops the gathering: the caller writes the rest again and
// nothing is sent out of order.
TEST_F(Dispatch, writev_stops_at_a_short_piece_and_answers_what_went_out)
{
  fake.log_limit = 3;
  // With at most 3 bytes a call, "ab" goes out whole and "cdef" only as "cde", which makes 5. "g"
  // must not follow, or the log would read "abcdeg" with the "f" lost in between.
  Iovec const v[] = {{"ab", 2}, {"cdef", 4}, {"g", 1}};
  EXPECT_EQ(call(Sys_writev, 1, addr(v), 3), 5);
  EXPECT_EQ(fake.log, "abcde");
}

TEST_F(Dispatch, writev_failing_after_some_bytes_answers_the_bytes_then_the_error)
{
  fake.log_error = -Enomem;
  Iovec const v[] = {{"ab", 2}, {"cd", 2}};
  // The log is empty at the first piece, so "ab" goes out and only "cd" meets the error. An error
  // answer here would make the caller send "ab" twice.
  EXPECT_EQ(call(Sys_writev, 1, addr(v), 2), 2);
  // The log now holds "ab", so the very first piece fails. With no bytes to report, the error
  // itself is the answer.
  EXPECT_EQ(call(Sys_writev, 1, addr(v), 2), -Enomem);
  EXPECT_EQ(fake.log, "ab");
}

// The terminal query is what makes the C library line-buffer its output.
TEST_F(Dispatch, the_log_answers_the_window_size_query_like_a_terminal)
{
  Winsize w;
  // Filling the struct with ones first means a zero found later was really written by the call and
  // was not there by chance.
  std::memset(&w, 0xff, sizeof w);
  EXPECT_EQ(call(Sys_ioctl, 1, Tiocgwinsz, addr(&w)), 0);
  EXPECT_EQ(w.row, 0);
  EXPECT_EQ(w.ypixel, 0);
  EXPECT_EQ(call(Sys_ioctl, 0, Tiocgwinsz, addr(&w)), -Ebadf);
  // Descriptor 2 is a valid log descriptor, so the refusal is about the request and not about the
  // descriptor.
  EXPECT_EQ(call(Sys_ioctl, 2, 0x5401 /* TCGETS */, addr(&w)), -Enotty);
  EXPECT_EQ(call(Sys_ioctl, 1, Tiocgwinsz, 0), -Efault);
}

TEST_F(Dispatch, heap_calls_reach_the_heap_back_end)
{
  // The fake answers 0x1000 more than it was asked for, so 0x21000 shows that the caller gets the
  // back-end's answer and not its own argument back.
  EXPECT_EQ(call(Sys_brk, 0x20000), 0x21000);
  EXPECT_EQ(fake.brk_asked, 0x20000u);

  constexpr long Private_anonymous = 0x22, Read_write = 3;
  EXPECT_EQ(call(Sys_mmap2, 0, 0x5000, Read_write, Private_anonymous, -1, 0), 0x400000);
  EXPECT_EQ(fake.map_asked, 0x5000u);
  EXPECT_EQ(call(Sys_munmap, 0x400000, 0x5000), 0);
}

// Lengths go to the back-end in whole pages, as Linux takes them.
TEST_F(Dispatch, mapping_lengths_are_rounded_up_to_whole_pages)
{
  constexpr long Private_anonymous = 0x22, Read_write = 3;
  struct Case { long length; unsigned long pages; };
  // The last length rounds up to 0x80000000, which no longer fits a signed 32-bit value, so the
  // rounding has to be done unsigned.
  for (auto const &c : {Case{1, 0x1000}, Case{0x1000, 0x1000}, Case{0x1001, 0x2000},
                        Case{0x7fffffff, 0x80000000}}) {
    EXPECT_EQ(call(Sys_mmap2, 0, c.length, Read_write, Private_anonymous, -1, 0), 0x400000);
    EXPECT_EQ(fake.map_asked, c.pages) << c.length;
    EXPECT_EQ(call(Sys_munmap, 0x400000, c.length), 0);
    EXPECT_EQ(fake.unmap_asked, c.pages) << c.length;
  }
}

TEST_F(Dispatch, mappings_other_than_fresh_anonymous_memory_are_refused)
{
  // Kinds of mapping that are not served answer -Enosys, while a zero or negative length answers
  // -Einval. The valid rows elsewhere differ from these in just the field each row changes.
  struct Case { long length, prot, flags, fd, result; };
  for (auto const &c : {Case{0x1000, 3, 0x02 /* private file */, 3, -Enosys},
                        Case{0x1000, 3, 0x32 /* fixed anonymous */, -1, -Enosys},
                        Case{0x1000, 0 /* guard page */, 0x22, -1, -Enosys},
                        Case{0x1000, 7 /* executable */, 0x22, -1, -Enosys},
                        Case{0, 3, 0x22, -1, -Einval}, Case{-4096, 3, 0x22, -1, -Einval}})
    EXPECT_EQ(call(Sys_mmap2, 0, c.length, c.prot, c.flags, c.fd, 0), c.result)
      << c.prot << " " << c.flags;
  // Still at its starting value: a refused mapping is turned away before the heap back-end is
  // asked.
  EXPECT_EQ(fake.map_asked, 0u);
  EXPECT_EQ(call(Sys_munmap, 0x400000, 0), -Einval);
}

TEST_F(Dispatch, clocks_read_the_kip_clock_in_both_time_layouts)
{
  // 3,000,123,456 us is 3000 s and 123,456 us, so the nanosecond field must read 123,456,000.
  fake.clock_us = 3'000'123'456ull;
  Timespec32 t32{};
  EXPECT_EQ(call(Sys_clock_gettime, Clock_monotonic, addr(&t32)), 0);
  EXPECT_EQ(t32.sec, 3000);
  EXPECT_EQ(t32.nsec, 123'456'000);

  Timespec64 t64{};
  // All ones beforehand, so the check that pad is zero proves the call clears it instead of
  // leaving old memory there.
  std::memset(&t64, 0xff, sizeof t64);
  EXPECT_EQ(call(Sys_clock_gettime64, Clock_realtime, addr(&t64)), 0);
  EXPECT_EQ(t64.sec, 3000);
  EXPECT_EQ(t64.nsec, 123'456'000);
  EXPECT_EQ(t64.pad, 0);

  for (long clock : {0, 1, 4, 5, 6, 7})
    EXPECT_EQ(call(Sys_clock_gettime64, clock, addr(&t64)), 0) << clock;
  // CPU-time clocks do not exist; nor does a clock past the known ones.
  for (long clock : {2, 3, 8, -1})
    EXPECT_EQ(call(Sys_clock_gettime, clock, addr(&t32)), -Einval) << clock;
  EXPECT_EQ(call(Sys_clock_gettime, Clock_monotonic, 0), -Efault);
}

// A sleep lasts at least as long as asked: the back-end's sleeps, which end
// early, are repeated for what is left until the clock has passed the end.
TEST_F(Dispatch, a_sleep_lasts_until_the_clock_has_passed_its_end)
{
  fake.clock_us = 5'000'000;
  Timespec32 const one_second{1, 0};
  // The first fake sleep of 1,000,000 us moves the clock by only 750,000, so at least one more is
  // needed to reach 6,000,000.
  EXPECT_EQ(call(Sys_nanosleep, addr(&one_second), 0), 0);
  EXPECT_GE(fake.clock_us, 6'000'000u);
  ASSERT_FALSE(fake.sleeps.empty());
  EXPECT_EQ(fake.sleeps[0], 1'000'000u);
  EXPECT_GT(fake.sleeps.size(), 1u);

  // Seconds and microseconds add; nanoseconds below a microsecond are cut.
  struct Case { long call; long long sec; int32_t nsec; unsigned long long us; };
  // 999,999,999 ns becomes 999,999 us, and 2 s with 1,999 ns becomes 2,000,001 us. The third
  // request, 2^33 s, is about 8.6e15 us, yet the first back-end sleep is only 2^41 us: a very long
  // sleep is asked for in pieces.
  for (auto const &c : {Case{Sys_nanosleep, 0, 999'999'999, 999'999},
                        Case{Sys_clock_nanosleep, 2, 1'999, 2'000'001},
                        Case{Sys_clock_nanosleep64, 1ll << 33, 0, 1ull << 41}}) {
    fake.sleeps.clear();
    // 2^33 seconds do not fit here, but that case passes t64 and never uses this value.
    Timespec32 const t32{static_cast<int32_t>(c.sec), c.nsec};
    Timespec64 const t64{c.sec, c.nsec, 0};
    long const request = c.call == Sys_clock_nanosleep64 ? addr(&t64) : addr(&t32);
    // nanosleep takes the request as its first argument and the remainder as its second. The
    // clock_nanosleep calls take clock, flags, request and remainder.
    long const clock_or_request = c.call == Sys_nanosleep ? request : Clock_monotonic;
    EXPECT_EQ(call(c.call, clock_or_request, 0, request, 0), 0);
    ASSERT_FALSE(fake.sleeps.empty());
    EXPECT_EQ(fake.sleeps[0], c.us) << c.sec << " " << c.nsec;
  }
}

TEST_F(Dispatch, an_absolute_sleep_ends_at_its_time_and_one_in_the_past_at_once)
{
  fake.clock_us = 3'000'000;
  // The end is 4.5 s and the clock reads 3 s, so the first sleep must ask for the difference,
  // 1,500,000 us, and not for the time itself.
  Timespec64 const at{4, 500'000'000, 0};
  EXPECT_EQ(call(Sys_clock_nanosleep64, Clock_monotonic, Timer_abstime, addr(&at), 0), 0);
  ASSERT_FALSE(fake.sleeps.empty());
  EXPECT_EQ(fake.sleeps[0], 1'500'000u);
  EXPECT_GE(fake.clock_us, 4'500'000u);
  fake.sleeps.clear();
  // The clock has reached at least 4.5 s by now, so an end at 1 s is already over and no sleep may
  // be asked for.
  Timespec32 const past{1, 0};
  EXPECT_EQ(call(Sys_clock_nanosleep, Clock_realtime, Timer_abstime, addr(&past), 0), 0);
  EXPECT_TRUE(fake.sleeps.empty());
}

// A sleep that ends writes no remainder; refused requests do not sleep.
TEST_F(Dispatch, sleep_requests_are_checked_and_the_remainder_left_alone)
{
  // Negative values cannot come from a real remainder, so finding them unchanged shows that
  // nothing was written.
  Timespec32 remainder{-7, -7};
  Timespec32 const zero{0, 0};
  EXPECT_EQ(call(Sys_nanosleep, addr(&zero), addr(&remainder)), 0);
  EXPECT_EQ(remainder.sec, -7);
  EXPECT_EQ(remainder.nsec, -7);

  // Nanoseconds must lie between 0 and 999,999,999, so the first value is just one too many.
  Timespec32 const too_many_ns{0, 1'000'000'000}, negative_ns{0, -1}, negative_s{-1, 0};
  Timespec64 const negative_s64{-1, 0, 0};
  struct Case { long call, clock, request, result; };
  for (auto const &c : {Case{Sys_nanosleep, 0, 0, -Efault},
                        Case{Sys_nanosleep, 0, addr(&too_many_ns), -Einval},
                        Case{Sys_nanosleep, 0, addr(&negative_ns), -Einval},
                        Case{Sys_nanosleep, 0, addr(&negative_s), -Einval},
                        Case{Sys_clock_nanosleep, Clock_monotonic, 0, -Efault},
                        Case{Sys_clock_nanosleep, 2 /* CPU time */, addr(&zero), -Einval},
                        Case{Sys_clock_nanosleep64, Clock_monotonic, addr(&negative_s64), -Einval}}) {
    // nanosleep has no clock argument, so the clock in its rows is unused.
    long const r = c.call == Sys_nanosleep ? call(c.call, c.request, 0)
                                           : call(c.call, c.clock, 0, c.request, 0);
    EXPECT_EQ(r, c.result) << c.call << " " << c.clock;
  }
  EXPECT_TRUE(fake.sleeps.empty());
}

// A signal cuts a sleep short: -EINTR, and a relative sleep reports what
// was left of it (the fake's sleeps end a quarter early).
TEST_F(Dispatch, an_interrupted_sleep_answers_eintr_with_what_is_left)
{
  fake.clock_us = 1'000'000;
  Timespec32 const two_seconds{2, 0};
  Timespec32 left32{-7, -7};
  // The fake clears this flag after one sleep, so it has to be set again before each call that is
  // to be interrupted.
  fake.sleep_interrupted = true;
  EXPECT_EQ(call(Sys_nanosleep, addr(&two_seconds), addr(&left32)), -Eintr);
  // An interrupted sleep must not be taken up again for the rest, unlike one that merely ended
  // early.
  EXPECT_EQ(fake.sleeps.size(), 1u);
  EXPECT_EQ(left32.sec, 0);
  // Of 2 s the fake slept 1.5 s, which leaves 0.5 s. The 3 s sleep below leaves 0.75 s in the same
  // way.
  EXPECT_EQ(left32.nsec, 500'000'000);

  Timespec64 const seconds64{3, 0, 0};
  Timespec64 left64{-7, -7, 0};
  fake.sleep_interrupted = true;
  EXPECT_EQ(call(Sys_clock_nanosleep64, Clock_monotonic, 0, addr(&seconds64), addr(&left64)), -Eintr);
  EXPECT_EQ(left64.sec, 0);
  EXPECT_EQ(left64.nsec, 750'000'000);

  // An absolute sleep has no remainder to report.
  Timespec64 const at{static_cast<int64_t>(fake.clock_us / 1'000'000) + 5, 0, 0};
  // left64 still holds the 0.75 s from the call before, so it is refilled to show that the
  // absolute sleep writes nothing.
  left64 = Timespec64{-7, -7, 0};
  fake.sleep_interrupted = true;
  EXPECT_EQ(call(Sys_clock_nanosleep64, Clock_monotonic, Timer_abstime, addr(&at), addr(&left64)),
            -Eintr);
  EXPECT_EQ(left64.sec, -7);
}

TEST_F(Dispatch, the_task_id_is_positive_and_stays)
{
  long const id = call(Sys_getpid);
  EXPECT_GT(id, 0);
  EXPECT_EQ(call(Sys_getpid), id);
}

TEST_F(Dispatch, thread_pointer_and_thread_id)
{
  // Its address is all that matters, so it is never given a value.
  int tcb;
  EXPECT_EQ(call(Sys_arm_set_tls, addr(&tcb)), 0);
  EXPECT_EQ(fake.tls, &tcb);
  // This call answers the caller's thread id, which must agree with gettid.
  long const id = call(Sys_set_tid_address, addr(&tcb));
  EXPECT_GT(id, 0);
  EXPECT_EQ(call(Sys_gettid), id);
}

TEST_F(Dispatch, exit_and_exit_group_end_in_the_runtimes_exit)
{
  EXPECT_EQ(exit_status_of(Sys_exit_group, 7), 7);
  EXPECT_EQ(exit_status_of(Sys_exit, 0), 0);
}

TEST_F(Dispatch, a_signal_sent_to_oneself_takes_its_default_action)
{
  long const self = call(Sys_gettid);
  // The status is 128 plus the signal number, the value a shell reports for a program ended by a
  // signal.
  EXPECT_EQ(exit_status_of(Sys_tkill, self, 15 /* SIGTERM */), 128 + 15);
  EXPECT_EQ(exit_status_of(Sys_tkill, self, 6 /* SIGABRT */), 128 + 6);
  EXPECT_EQ(exit_status_of(Sys_tkill, self, 40 /* real-time */), 128 + 40);
  // These return instead of ending the program. Signal 0 only asks whether the thread exists, and
  // the terminal stop signal does not stop anything here.
  for (long ignored : {0l, long(Sigchld), long(Sigcont), long(Sigurg), long(Sigwinch),
                       long(Sigtstp)})
    EXPECT_EQ(call(Sys_tkill, self, ignored), 0) << ignored;
  EXPECT_EQ(call(Sys_tkill, self + 1, 15), -Esrch);
  // Signals run up to 64, so 65 is the first number past the range.
  EXPECT_EQ(call(Sys_tkill, self, 65), -Einval);
  EXPECT_EQ(call(Sys_tkill, self, -1), -Einval);
}

// raise blocks the signals around its tkill: the signal must wait and then
// act when the mask comes back.
TEST_F(Dispatch, a_blocked_signal_waits_until_it_is_unblocked)
{
  long const self = call(Sys_gettid);
  uint64_t const all = ~uint64_t{0};
  // Starts at 1 so that the zero found afterwards must have been written by the call.
  uint64_t old = 1;
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, addr(&all), addr(&old), Sigset_bytes), 0);
  EXPECT_EQ(old, 0u);
  // The signal is accepted, but the call returns 0 and throws nothing, because the signal is only
  // marked as pending.
  EXPECT_EQ(call(Sys_tkill, self, 6), 0);
  uint64_t const none = 0;
  // The program ends inside this mask call and not inside the tkill before it.
  EXPECT_EQ(exit_status_of(Sys_rt_sigprocmask, Sig_setmask, addr(&none), 0, Sigset_bytes),
            128 + 6);
}

TEST_F(Dispatch, kill_and_stop_cannot_be_blocked)
{
  uint64_t const all = ~uint64_t{0};
  uint64_t now = 0;
  call(Sys_rt_sigprocmask, Sig_setmask, addr(&all), 0, Sigset_bytes);
  // A null set only reads the mask, whatever the first argument says.
  call(Sys_rt_sigprocmask, Sig_block, 0, addr(&now), Sigset_bytes);
  // Signal n has bit n - 1, so 9 and 19 are bits 8 and 18. They are dropped without an error even
  // when a caller asks for every signal.
  EXPECT_EQ(now, all & ~((uint64_t{1} << (Sigkill - 1)) | (uint64_t{1} << (Sigstop - 1))));
  EXPECT_EQ(exit_status_of(Sys_tkill, call(Sys_gettid), Sigkill), 128 + 9);
}

TEST_F(Dispatch, the_signal_mask_changes_only_by_a_valid_request)
{
  // Bit 1 is signal 2 and bit 2 is signal 3.
  uint64_t const one = 1 << 1, two = 1 << 2;
  uint64_t now = 0;
  call(Sys_rt_sigprocmask, Sig_setmask, addr(&one), 0, Sigset_bytes);
  // Neither an unknown way of changing the mask nor a set size of 4 may touch it, so the read
  // below still finds just the first signal.
  EXPECT_EQ(call(Sys_rt_sigprocmask, 7, addr(&two), 0, Sigset_bytes), -Einval);
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, addr(&two), 0, 4), -Einval);
  call(Sys_rt_sigprocmask, Sig_block, 0, addr(&now), Sigset_bytes);
  EXPECT_EQ(now, one);
  call(Sys_rt_sigprocmask, Sig_block, addr(&two), 0, Sigset_bytes);
  // The old mask handed back is the one from before the change, so it still has both bits. Only
  // the next read shows the first one gone.
  call(Sys_rt_sigprocmask, Sig_unblock, addr(&one), addr(&now), Sigset_bytes);
  EXPECT_EQ(now, one | two);
  call(Sys_rt_sigprocmask, Sig_block, 0, addr(&now), Sigset_bytes);
  EXPECT_EQ(now, two);
}

TEST_F(Dispatch, calls_without_a_back_end_answer_enosys_and_are_logged_once)
{
  constexpr long Open = 5, Openat = 322, Set_robust_list = 338;
  EXPECT_EQ(call(Open), -Enosys);
  EXPECT_EQ(call(Open), -Enosys);
  EXPECT_EQ(call(Openat), -Enosys);
  EXPECT_EQ(call(Set_robust_list), -Enosys);
  EXPECT_EQ(call(Set_robust_list), -Enosys);
  // Numbers 5 and 338 are called twice but have one line each, in the order of their first calls.
  EXPECT_EQ(fake.log, "libc: system call 5 not served\n"
                      "libc: system call 322 not served\n"
                      "libc: system call 338 not served\n");
}

} // namespace

extern "C" {

long q7_libc_log_write(char const *text, unsigned long length)
{
  // Counted before anything can fail, so refused writes show up in the count too.
  ++fake.log_calls;
  if (fake.log_error && !fake.log.empty())
    return fake.log_error;
  long const n = std::min<long>(static_cast<long>(length), fake.log_limit);
  fake.log.append(text, static_cast<size_t>(n));
  return n;
}

void q7_libc_set_tls(void *thread_pointer) { fake.tls = thread_pointer; }

unsigned long q7_libc_heap_brk(unsigned long end)
{
  fake.brk_asked = end;
  return end + 0x1000;
}

// Every mapping gets the same address. Nothing is allocated, so tests must not touch memory there.
long q7_libc_heap_map(unsigned long length)
{
  fake.map_asked = length;
  return 0x400000;
}

// Only the length is recorded. The address is ignored.
long q7_libc_heap_unmap(unsigned long, unsigned long length)
{
  fake.unmap_asked = length;
  return 0;
}

unsigned long long q7_libc_clock_us() { return fake.clock_us; }

long q7_libc_sleep_us(unsigned long long us)
{
  fake.sleeps.push_back(us);
  // For less than 4 us the quarter rounds down to zero and the sleep runs in full, so a caller
  // that repeats for what is left does reach its end.
  fake.clock_us += us - us / 4;
  if (fake.sleep_interrupted) {
    fake.sleep_interrupted = false;
    return -Eintr;
  }
  return 0;
}

q7_signal_shared *q7_libc_signal_shared() { return fake.shared; }

long q7_libc_signal_call(unsigned long const *words, unsigned count, int thread,
                         unsigned long *reply, unsigned reply_count)
{
  // Recorded before the answer is looked at, so tests can inspect requests that were refused as
  // well.
  fake.signal_requests.emplace_back(words, words + count);
  fake.with_thread.push_back(thread);
  // A negative answer leaves the reply words untouched.
  if (fake.signal_answer < 0)
    return fake.signal_answer;
  for (unsigned i = 0; i < reply_count; ++i)
    reply[i] = i < fake.signal_reply.size() ? fake.signal_reply[i] : 0;
  return fake.signal_answer;
}

// Like a real exit it never returns to its caller.
void q7_libc_exit(int status) { throw Exited{status}; }

} // extern "C"

// With the loader's signal interface the calls become its requests.
class Signal_interface : public Dispatch
{
protected:
  void SetUp() override
  {
    // The base has to go first: it resets fake and clears the mask while the signal interface
    // still answers -Enosys.
    Dispatch::SetUp();
    fake.signal_requests.clear();
    fake.with_thread.clear();
    fake.signal_answer = 0;
    // All five words differ, so a test can tell which reply word landed in which output field.
    fake.signal_reply = {0x11, 0x22, 0x33, 0x44, 0x55};
  }
  void TearDown() override { fake.signal_answer = -Enosys; }
  // Valid only once a request has been made, since back() on an empty vector is undefined.
  std::vector<unsigned long> last() const { return fake.signal_requests.back(); }
};

TEST_F(Signal_interface, sigaction_goes_without_the_restorer_flag)
{
  constexpr unsigned long Sa_siginfo = 4, Sa_restorer = 0x04000000;
  unsigned long const action[5] = {0x10401, Sa_siginfo | Sa_restorer, 0x10501, 0x400, 0};
  unsigned long old[5] = {};
  EXPECT_EQ(call(Sys_rt_sigaction, 11, addr(action), addr(old), Sigset_bytes), 0);
  // The first word tells the requests apart: 2 here, with other numbers for masks, stacks, timers,
  // pending signals and sent ones. The signal and the five action words follow, with only the
  // restorer bit taken out of the flags.
  EXPECT_EQ(last(), (std::vector<unsigned long>{2, 11, 0x10401, Sa_siginfo, 0x10501, 0x400, 0}));
  EXPECT_FALSE(fake.with_thread.back());
  EXPECT_EQ(old[0], 0x11u);
  EXPECT_EQ(old[4], 0x55u);
  // No new action: a query.
  EXPECT_EQ(call(Sys_rt_sigaction, 11, 0, addr(old), Sigset_bytes), 0);
  // With no action to send, the word that otherwise holds the flags is all ones.
  EXPECT_EQ(last()[3], 0xffffffffu);
  fake.signal_answer = -Einval;
  EXPECT_EQ(call(Sys_rt_sigaction, 9, addr(action), 0, Sigset_bytes), -Einval);
  // -Einval was passed on as it stood, but -2004 is no error number a C library knows, so the
  // caller gets -5.
  fake.signal_answer = -2004;
  EXPECT_EQ(call(Sys_rt_sigaction, 10, addr(action), 0, Sigset_bytes), -5) << "a failed message";
  // The fake would still answer -2004, so -Einval can only come from the dispatch's own check of
  // the set size.
  EXPECT_EQ(call(Sys_rt_sigaction, 10, addr(action), 0, 4), -Einval);
}

TEST_F(Signal_interface, masks_stacks_timers_and_pending_go_with_their_words)
{
  uint64_t const set = 0x0000000300000400ull;
  uint64_t old = 0;
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_unblock, addr(&set), addr(&old), Sigset_bytes), 0);
  // The 64-bit set travels as two 32-bit words, the low one first: 0x400 and then 3. The reply
  // 0x11, 0x22 is joined in the same order.
  EXPECT_EQ(last(), (std::vector<unsigned long>{4, 1, 0x400, 3}));
  EXPECT_TRUE(fake.with_thread.back());
  EXPECT_EQ(old, 0x0000002200000011ull);
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, 0, addr(&old), Sigset_bytes), 0);
  EXPECT_EQ(last()[1], 0xffffffffu) << "no set: a query";

  unsigned long const stack[3] = {0x90000000, 0, 8192};
  unsigned long old_stack[3];
  EXPECT_EQ(call(Sys_sigaltstack, addr(stack), addr(old_stack)), 0);
  EXPECT_EQ(last(), (std::vector<unsigned long>{3, 0x90000000, 0, 8192}));
  EXPECT_EQ(old_stack[2], 0x33u);
  EXPECT_EQ(call(Sys_sigaltstack, 0, addr(old_stack)), 0);
  EXPECT_EQ(last()[2], 0xffffffffu);

  long const value[4] = {0, 100000, 0, 500000};
  long old_value[4];
  EXPECT_EQ(call(Sys_setitimer, 0, addr(value), addr(old_value)), 0);
  EXPECT_EQ(last(), (std::vector<unsigned long>{6, 0, 0, 100000, 0, 500000}));
  EXPECT_EQ(old_value[3], 0x44);
  EXPECT_EQ(call(Sys_getitimer, 0, addr(old_value)), 0);
  EXPECT_EQ(last(), (std::vector<unsigned long>{7, 0}));

  uint64_t now = 0;
  EXPECT_EQ(call(Sys_rt_sigpending, addr(&now), Sigset_bytes), 0);
  EXPECT_EQ(last(), (std::vector<unsigned long>{5}));
  EXPECT_EQ(now, 0x0000002200000011ull);
}

TEST_F(Signal_interface, a_signal_to_oneself_is_made_pending_by_the_loader)
{
  long const self = call(Sys_gettid);
  EXPECT_EQ(call(Sys_tkill, self, 6), 0);
  EXPECT_EQ(last(), (std::vector<unsigned long>{8, 6}));
  EXPECT_TRUE(fake.with_thread.back());
  EXPECT_EQ(call(Sys_tkill, self + 1, 6), -Esrch);
  // Only the first tkill became a request. The one for an unknown thread was refused before the
  // loader was asked.
  EXPECT_EQ(fake.signal_requests.size(), 1u);
}

// A thread that shares its words with the loader changes its mask there
// and raises signals below 32 there, and calls the loader's delivery only
// when a signal may have become deliverable.
unsigned deliveries;
// A plain function, because its address is stored as an integer in the shared words. That is why
// the counter is a global and not a fixture member.
void count_delivery() { ++deliveries; }

class Shared_signals : public Signal_interface
{
protected:
  void SetUp() override
  {
    // Must run before fake.shared is set, because the base replaces the whole of fake.
    Signal_interface::SetUp();
    deliveries = 0;
    shared.deliver = reinterpret_cast<unsigned long>(count_delivery);
    shared.pending[0] = own;
    shared.pending[1] = program;
    fake.shared = &shared;
  }
  void TearDown() override
  {
    // fake outlives the fixture, so it must let go of this pointer before the shared words are
    // destroyed.
    fake.shared = nullptr;
    Signal_interface::TearDown();
  }

  // Zeroed, so each test starts with nothing blocked and nothing raised.
  q7_signal_shared shared{};
  uint32_t own[2] = {}, program[2] = {};
};

TEST_F(Shared_signals, the_mask_changes_in_the_shared_words_without_a_request)
{
  uint64_t const set = 0x0000000300000400ull | 1u << 8 | 1u << 18;  // 9 and 19 too
  uint64_t old = 7;
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, addr(&set), addr(&old), Sigset_bytes), 0);
  EXPECT_EQ(old, 0u);
  // mask[0] holds signals 1 to 32 and mask[1] holds 33 to 64, so the upper half of the set, 3,
  // lands in the second word.
  EXPECT_EQ(shared.mask[0], 0x400u) << "never 9 or 19";
  EXPECT_EQ(shared.mask[1], 3u);
  uint64_t const one = 0x400;
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_unblock, addr(&one), addr(&old), Sigset_bytes), 0);
  EXPECT_EQ(old, 0x0000000300000400ull);
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_setmask, addr(&one), 0, Sigset_bytes), 0);
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, 0, addr(&old), Sigset_bytes), 0);
  EXPECT_EQ(old, 0x400u) << "a query";
  EXPECT_EQ(call(Sys_rt_sigprocmask, 3, addr(&one), 0, Sigset_bytes), -Einval);
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, addr(&one), 0, 4), -Einval);
  EXPECT_TRUE(fake.signal_requests.empty());
  EXPECT_EQ(deliveries, 0u);
}

// Only a change that opens a pending signal calls for delivery: the
// thread's own, the program's, or one it raised itself.
TEST_F(Shared_signals, unblocking_a_pending_signal_calls_for_delivery)
{
  uint64_t const all = ~0ull;
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, addr(&all), 0, Sigset_bytes), 0);
  // The second word starts at signal 33, so bit 7 is 33 + 7 = 40, which is bit 39 of a 64-bit set.
  own[1] = 1u << 7;        // 40
  program[0] = 1u << 13;   // 14
  shared.raised = 1u << 9; // 10
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, addr(&all), 0, Sigset_bytes), 0);
  EXPECT_EQ(deliveries, 0u) << "blocking opens nothing";
  struct Case { uint64_t opened; unsigned deliveries; };
  // Signal 11 is pending nowhere, so opening it calls nothing. Each of the others is pending in
  // one of the three places and must lead to exactly one delivery.
  for (auto const &c : {Case{1ull << 10, 0}, Case{1ull << 39, 1}, Case{1ull << 13, 1},
                        Case{1ull << 9, 1}}) {
    deliveries = 0;
    // Everything is blocked again first, so each round opens a single signal.
    EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_setmask, addr(&all), 0, Sigset_bytes), 0);
    EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_unblock, addr(&c.opened), 0, Sigset_bytes), 0);
    EXPECT_EQ(deliveries, c.deliveries) << c.opened;
  }
  EXPECT_TRUE(fake.signal_requests.empty());
}

// A signal below 32 for oneself is raised in the shared words, delivered
// at once unless blocked; a queued one is the loader's to count.
TEST_F(Shared_signals, a_signal_to_oneself_below_32_is_raised_without_a_request)
{
  long const self = call(Sys_gettid);
  uint64_t const usr1 = 1u << 9;
  EXPECT_EQ(call(Sys_rt_sigprocmask, Sig_block, addr(&usr1), 0, Sigset_bytes), 0);
  EXPECT_EQ(call(Sys_tkill, self, 10), 0);
  EXPECT_EQ(shared.raised, 1u << 9);
  EXPECT_EQ(deliveries, 0u) << "blocked";
  EXPECT_EQ(call(Sys_tkill, self, 12), 0);
  // Signal 10 is still there because the fake delivery only counts and clears no bits.
  EXPECT_EQ(shared.raised, 1u << 9 | 1u << 11);
  EXPECT_EQ(deliveries, 1u);
  EXPECT_EQ(call(Sys_tkill, self, 0), 0) << "only asks";
  EXPECT_TRUE(fake.signal_requests.empty());
  EXPECT_EQ(call(Sys_tkill, self, 34), 0);
  // Signal 34 is above the range raised in the shared words, so it goes out as a request.
  EXPECT_EQ(last(), (std::vector<unsigned long>{8, 34}));
}

// Another thread is named by its own capability, and the call it may wait
// in is cancelled; a tid that names no running thread is ESRCH without a
// request, and one the loader no longer knows (-3) is ESRCH too.
TEST_F(Signal_interface, a_signal_to_another_thread_names_it_and_cancels_its_call)
{
  Libc_threads::Record *other = Libc_threads::take_record();
  ASSERT_NE(other, nullptr);
  // Stands for the thread's capability. The request must carry this value and not the tid.
  other->kernel.thread = 0x44000;
  EXPECT_EQ(call(Sys_tkill, other->tid, 10), 0);
  EXPECT_EQ(last(), (std::vector<unsigned long>{8, 10, 1}));
  EXPECT_EQ(fake.with_thread.back(), 0x44000);
  fake.signal_answer = -3;
  EXPECT_EQ(call(Sys_tkill, other->tid, 33), -Esrch);
  fake.signal_answer = 0;
  // Read before the record is given back, since a free record's fields may no longer be relied on.
  long const tid = other->tid;
  other->state = Libc_threads::Free;
  EXPECT_EQ(call(Sys_tkill, tid, 10), -Esrch) << "ended";
  EXPECT_EQ(call(Sys_tkill, 0, 10), -Esrch);
  EXPECT_EQ(call(Sys_tkill, 1000, 10), -Esrch);
  // The delivered signal and the one answered with -3. The ended thread, tid 0 and tid 1000 were
  // refused without asking.
  EXPECT_EQ(fake.signal_requests.size(), 2u);
}
