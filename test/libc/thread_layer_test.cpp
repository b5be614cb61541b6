// The dispatch's threads over host threads and fake counted semaphores:
// the futex queue's order, wakes that come before the wait, timeouts, the
// requeue, and clone's records and UTCBs running out and coming back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch.h"
#include "futex_queue.h"
#include "linux_abi.h"
#include "thread_records.h"

using namespace Linux_abi;
using namespace Libc_threads;

namespace {

// Counted semaphores by number, the order they were triggered in, and a
// hook each down runs before it waits.
struct Fake_kernel
{
  std::mutex m;
  std::condition_variable cv;
  unsigned long counts[Max_threads + 2] = {};
  std::vector<unsigned long> ups;
  // Counted at the very start of a down, before the hook runs. A waiter queues itself before it
  // calls down, so a test that sees the count knows the waiter can be found by a wake.
  std::atomic<unsigned> downs_entered{ 0 };
  std::function<void()> before_down;
  // A down with a timeout times out at once, even when the semaphore was
  // triggered meanwhile (the trigger came as the timeout fired).
  bool time_out = false;
  unsigned long next_cap = 1;
  std::vector<unsigned long> released;
  unsigned long utcb_words[2];
  alignas(4096) unsigned char utcbs[0x1000];
};
Fake_kernel k;
thread_local void *record_word_of_thread;

long make_semaphore(unsigned long *s)
{
  *s = k.next_cap++ % (Max_threads + 2);
  return 0;
}

// A record that is used again keeps the semaphore it has, and one without gets a new number. The
// Clone test tells the two apart by next_cap.
long create(q7_libc_thread *t, void *record)
{
  t->thread = 0x1000;
  if (!t->semaphore)
    make_semaphore(&t->semaphore);
  (void)record;
  return 0;
}

// Starts nothing: a cloned thread exists only as its record, so a test ends it by setting the
// state by hand.
long start(q7_libc_thread const *, unsigned long, unsigned long, unsigned long) { return 0; }

void release(q7_libc_thread const *t)
{
  k.released.push_back(t->utcb);
}

// The hook runs before the lock is taken, since it may call futex_wake, which comes back through
// up and locks the same mutex. A timeout of zero waits without limit. The timed-out return leaves
// the count as it is, so a trigger that came meanwhile is still there for a later down.
long down(unsigned long s, unsigned long long timeout_us)
{
  ++k.downs_entered;
  if (k.before_down)
    k.before_down();
  std::unique_lock<std::mutex> l(k.m);
  if (timeout_us && k.time_out)
    return -Etimedout;
  k.cv.wait(l, [&] { return k.counts[s] > 0; });
  --k.counts[s];
  return 0;
}

void up(unsigned long s)
{
  std::lock_guard<std::mutex> l(k.m);
  ++k.counts[s];
  k.ups.push_back(s);
  // All semaphores share one condition variable: notifying a single thread could pick a waiter of
  // another semaphore, and the right one would sleep on.
  k.cv.notify_all();
}

void switch_to(unsigned long) { std::this_thread::yield(); }
void **record_word() { return &record_word_of_thread; }
void run_on(void *, void (*)(void *), void *) {}

q7_libc_threads layer = { k.utcb_words, make_semaphore, create, start, release, down, up,
                          switch_to, record_word, run_on, 0x2000, nullptr };

// A host thread with a record of its own and a semaphore.
class Waiter
{
public:
  // The semaphore is made on the test's thread, so next_cap needs no lock. The record word is set
  // inside the new thread because record_word hands out the calling thread's own pointer.
  explicit Waiter(int const volatile *word, int value, unsigned long long timeout_us = 0)
  {
    make_semaphore(&_record.kernel.semaphore);
    _thread = std::thread([=, this] {
      record_word_of_thread = &_record;
      result = futex_wait(layer, word, value, timeout_us);
    });
  }
  // Joins before the record goes away, because the thread may use it until futex_wait returns. A
  // waiter that nobody wakes therefore hangs the test here.
  ~Waiter() { join(); }
  void join() { if (_thread.joinable()) _thread.join(); }
  unsigned long semaphore() const { return _record.kernel.semaphore; }

  std::atomic<long> result{ 1 };

private:
  Record _record{};
  std::thread _thread;
};

void wait_for_downs(unsigned n)
{
  while (k.downs_entered < n)
    std::this_thread::yield();
}

class Futex : public testing::Test
{
protected:
  // The semaphores' counts and numbering carry over from test to test, so each test has to use up
  // the triggers it causes. The hook must go, as it may refer to locals of a test that has ended.
  void SetUp() override
  {
    k.ups.clear();
    k.downs_entered = 0;
    k.before_down = nullptr;
    k.time_out = false;
  }
};

TEST_F(Futex, WaitersOfOneWordWakeInTheOrderTheyQueued)
{
  int word = 0;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (unsigned i = 0; i < 3; ++i) {
    waiters.push_back(std::make_unique<Waiter>(&word, 0));
    wait_for_downs(i + 1);
  }
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ(futex_wake(layer, &word, 1), 1);
  EXPECT_EQ(futex_wake(layer, &word, 1), 0);
  for (auto &w : waiters)
    w->join();
  ASSERT_EQ(k.ups.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(k.ups[i], waiters[i]->semaphore());
    EXPECT_EQ(waiters[i]->result, 0);
  }
}

TEST_F(Futex, AWakeBeforeTheWaiterSleepsIsNotLost)
{
  int word = 0;
  std::atomic<long> woken{ -1 };
  // Runs on the waiter's own thread inside down: the waiter is queued but not asleep, so the wake
  // must find it and leave a count that the same down then takes.
  k.before_down = [&] { woken = futex_wake(layer, &word, 1); };
  Waiter w(&word, 0);
  w.join();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(w.result, 0);
}

TEST_F(Futex, AWaitOnAChangedValueReturnsAtOnce)
{
  int word = 5;
  Waiter w(&word, 4);
  w.join();
  EXPECT_EQ(w.result, -Eagain);
  EXPECT_EQ(k.downs_entered, 0u);
}

TEST_F(Futex, AWakeCountsOnlyTheWaitersOfItsWord)
{
  int a = 0, b = 0;
  Waiter wa(&a, 0);
  wait_for_downs(1);
  Waiter wb(&b, 0);
  wait_for_downs(2);
  EXPECT_EQ(futex_wake(layer, &a, 10), 1);
  wa.join();
  EXPECT_EQ(futex_wake(layer, &b, 10), 1);
}

TEST_F(Futex, ATimedOutWaiterLeavesTheQueue)
{
  int word = 0;
  k.time_out = true;
  Waiter w(&word, 0, 1000);
  w.join();
  EXPECT_EQ(w.result, -Etimedout);
  EXPECT_EQ(futex_wake(layer, &word, 1), 0);
}

// The first down leaves a count of 1 and still answers -Etimedout. As time_out stays set, the
// count can return to 0 only through a second down without a timeout, after which the wait ends as
// woken.
TEST_F(Futex, AWakeAfterTheTimeoutIsTakenAndCountsAsWoken)
{
  int word = 0;
  k.time_out = true;
  // The wake comes after the semaphore's wait ended but before the waiter
  // looks at the queue again.
  k.before_down = [&] {
    if (k.downs_entered == 1)
      futex_wake(layer, &word, 1);
  };
  Waiter w(&word, 0, 1000);
  w.join();
  EXPECT_EQ(w.result, 0);
  std::lock_guard<std::mutex> l(k.m);
  EXPECT_EQ(k.counts[w.semaphore()], 0u);
}

TEST_F(Futex, ARequeueWakesSomeAndMovesTheRest)
{
  int cond = 0, mutex = 0;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (unsigned i = 0; i < 3; ++i) {
    waiters.push_back(std::make_unique<Waiter>(&cond, 0));
    wait_for_downs(i + 1);
  }
  // Of three waiters one is woken and one moved to mutex, so the third stays on cond. The answer
  // counts the woken one, not the moved one.
  EXPECT_EQ(futex_requeue(layer, &cond, 1, 1, &mutex), 1);
  EXPECT_EQ(futex_wake(layer, &mutex, 10), 1);
  EXPECT_EQ(futex_wake(layer, &cond, 10), 1);
  for (auto &w : waiters)
    w->join();
  EXPECT_EQ(k.ups.size(), 3u);
}

TEST(Clone, RunsOutOfUtcbsWithEagainAndGetsThemAndTheSemaphoreBackFromExitedThreads)
{
  q7_libc_thread_layer = &layer;
  unsigned long const base = reinterpret_cast<unsigned long>(k.utcbs);
  k.utcb_words[0] = base | 12ul << 6 | 0x10;  // one page: eight UTCBs
  k.utcb_words[1] = base + Utcb_size;         // the first thread has the first
  std::vector<long> tids;
  // The first of the eight UTCBs is taken, so seven clones succeed and the eighth call answers
  // -Eagain.
  for (;;) {
    long const tid = Libc_dispatch::clone(0x10100, 0, 0, 0, 0, 0);
    if (tid < 0) {
      EXPECT_EQ(tid, -Eagain);
      break;
    }
    tids.push_back(tid);
  }
  ASSERT_EQ(tids.size(), 7u);
  EXPECT_EQ(tids.front(), 2);
  Record *gone = by_tid(tids[3]);
  ASSERT_NE(gone, nullptr);
  unsigned long const utcb = gone->kernel.utcb;
  unsigned long const semaphore = gone->kernel.semaphore;
  unsigned long const made = k.next_cap;
  gone->state = Exited;
  EXPECT_EQ(by_tid(tids[3]), nullptr);
  long const again = Libc_dispatch::clone(0x10100, 0, 0, 0, 0, 0);
  EXPECT_EQ(again, tids[3]);
  // Setting the state released nothing, so this one release comes from the clone that took over
  // the exited record.
  ASSERT_EQ(k.released.size(), 1u);
  EXPECT_EQ(k.released[0], utcb);
  EXPECT_EQ(by_tid(again)->kernel.utcb, utcb);
  EXPECT_EQ(by_tid(again)->kernel.semaphore, semaphore);
  EXPECT_EQ(k.next_cap, made) << "the record's semaphore is made again";
  EXPECT_EQ(Libc_dispatch::clone(0x10100, 0, 0, 0, 0, 0), -Eagain);
  q7_libc_thread_layer = nullptr;
}

TEST(Clone, WithoutTheSharedAddressSpaceIsRefused)
{
  q7_libc_thread_layer = &layer;
  // 0x11 lacks the 0x100 bit that the successful calls set.
  EXPECT_EQ(Libc_dispatch::clone(0x11, 0, 0, 0, 0, 0), -Enosys);
  q7_libc_thread_layer = nullptr;
}

}

// The rest of the C library's back-ends, which the threads' end reaches.
extern "C" long q7_libc_signal_call(unsigned long const *, unsigned, int, unsigned long *, unsigned)
{
  return -Enosys;
}

extern "C" void q7_libc_exit(int)
{
  std::abort();
}
