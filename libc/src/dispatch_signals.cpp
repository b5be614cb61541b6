// Signals a program sends itself (raise, abort) before there is a signal
// back-end: no handler can be installed, so each signal takes its default
// action when it is delivered. A blocked signal stays pending until it is
// unblocked, so that raise, which blocks signals around its tkill, delivers
// it when it restores the mask.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>
#include <stdint.h>

using namespace Linux_abi;

namespace {

// Process state of the one thread: the blocked and the pending signals.
uint64_t blocked;
uint64_t pending;

constexpr uint64_t bit(long signal) { return uint64_t{1} << (signal - 1); }

// Signals that can never be blocked.
constexpr uint64_t Unblockable = bit(Sigkill) | bit(Sigstop);

// Signals whose default action is to be ignored, or to stop (there is no job
// control to stop for).
constexpr uint64_t Ignored_by_default = bit(Sigchld) | bit(Sigcont) | bit(Sigurg) |
                                        bit(Sigwinch) | bit(Sigstop) | bit(Sigtstp) |
                                        bit(Sigttin) | bit(Sigttou);

// Exit status of a program ended by a signal, as a shell reports it.
constexpr int Signal_exit_base = 128;

// Takes the default action of every pending signal that is not blocked.
void deliver()
{
  uint64_t const ready = pending & ~blocked;
  pending &= ~ready;
  for (long signal = 1; signal <= Signal_max; ++signal)
    if ((ready & bit(signal)) && !(Ignored_by_default & bit(signal)))
      q7_libc_exit(Signal_exit_base + static_cast<int>(signal));
}

} // namespace

long Libc_dispatch::rt_sigprocmask(long how, long set, long old_set, long set_size)
{
  if (static_cast<unsigned long>(set_size) != Sigset_bytes)
    return -Einval;
  uint64_t const old = blocked;
  if (set != 0) {
    uint64_t const mask = *reinterpret_cast<uint64_t const *>(set) & ~Unblockable;
    switch (how) {
    case Sig_block: blocked |= mask; break;
    case Sig_unblock: blocked &= ~mask; break;
    case Sig_setmask: blocked = mask; break;
    default: return -Einval;
    }
  }
  if (old_set != 0)
    *reinterpret_cast<uint64_t *>(old_set) = old;
  deliver();
  return 0;
}

long Libc_dispatch::tkill(long thread, long signal)
{
  if (signal < 0 || signal > Signal_max)
    return -Einval;
  if (thread != Main_thread_id)
    return -Esrch;
  if (signal == 0)
    return 0;
  pending |= bit(signal);
  deliver();
  return 0;
}
