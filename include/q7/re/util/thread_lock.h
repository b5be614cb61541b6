#pragma once
// A lock of the program's threads around short changes of shared state
// (never around a call that may block for long). Its word names the
// holder by its UTCB. The holder may take it again (a signal handler that
// interrupted it); a waiter lends its time to the holder, once the
// runtime's thread layer says how.

namespace Vorq::Util {

class Thread_lock
{
public:
  void lock();
  void unlock();

  // Lends the caller's time to the thread whose UTCB is holder; null (one
  // thread, or a host test): the waiter only tries again.
  static void (*lend_time)(unsigned long holder);

private:
  unsigned long _holder = 0;
  unsigned _again = 0;    // the holder's own takes inside its hold
};

class Thread_lock_guard
{
public:
  explicit Thread_lock_guard(Thread_lock &l) : _l(l) { _l.lock(); }
  ~Thread_lock_guard() { _l.unlock(); }
  Thread_lock_guard(Thread_lock_guard const &) = delete;
  Thread_lock_guard &operator=(Thread_lock_guard const &) = delete;

private:
  Thread_lock &_l;
};

}
