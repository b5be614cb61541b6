/*
 * Keeps the rules for dispositions, masks, alternate stacks, timer values and pending signals,
 * without any call to the kernel. The request functions check first and write afterwards, so a
 * refused request changes nothing. Pending_signals holds a sorted queue and a bit set that must
 * agree: a bit is set exactly while the queue has an entry of that number, and add and take keep
 * it so.
 */
#include "signal_state.h"

#include <algorithm>

namespace Rilo {

namespace {

enum : long { Invalid = -22 };

constexpr std::uint32_t Refused_flags = 0x27fffff8;
constexpr std::uint32_t Max_usec = 1000000;
constexpr Sigset Fault_signals = sig_bit(4) | sig_bit(5) | sig_bit(7) | sig_bit(8) | sig_bit(11);

bool catchable(int signo)
{
  // The range also guards the table index signo - 1 in sigaction.
  return signo >= 1 && signo <= Sig_max && signo != Sig_kill && signo != Sig_stop;
}

bool negative(std::uint32_t word) { return std::int32_t(word) < 0; }

}

long Dispositions::sigaction(int signo, Sig_action const &action, Sig_action *old)
{
  if (!catchable(signo))
    return Invalid;
  // Query has all bits set and would hit the refused ones, so it is excepted first.
  if (action.flags != Query && (action.flags & Refused_flags))
    return Invalid;
  // Reported whole, SA_RESETHAND included, so that saving and restoring an
  // action keeps it.
  *old = _table[signo - 1];
  if (action.flags != Query)
    _table[signo - 1] = action;
  return 0;
}

long sigprocmask(Sigset *mask, std::uint32_t how, Sigset set, Sigset *old)
{
  // Done ahead of the switch, so that neither block nor set can bring in 9 or 19.
  set &= ~Unblockable;
  switch (how) {
  case Mask_block: *old = *mask; *mask |= set; return 0;
  case Mask_unblock: *old = *mask; *mask &= ~set; return 0;
  case Mask_set: *old = *mask; *mask = set; return 0;
  case Query: *old = *mask; return 0;
  default: return Invalid;
  }
}

long sigaltstack(Alt_stack *current, Alt_stack const &request, Alt_stack *old)
{
  if (request.flags == Query) {
    *old = *current;
    return 0;
  }
  if (request.flags != Alt_stack::Enabled && request.flags != Alt_stack::Disabled)
    return Invalid;
  // The size matters only for a stack being enabled; disabling stores the default, with address
  // and size 0.
  if (request.flags == Alt_stack::Enabled && request.size < Alt_stack::Min_size)
    return Invalid;
  *old = *current;
  *current = request.flags == Alt_stack::Enabled ? request : Alt_stack{};
  return 0;
}

long check_itimer(std::uint32_t which, std::uint32_t const *value)
{
  if (which != 0)
    return Invalid;
  // Two pairs, the interval and then the value. Microseconds run up to 999999; 1000000 is refused.
  for (unsigned i = 0; i < 4; i += 2)
    if (negative(value[i]) || negative(value[i + 1]) || value[i + 1] >= Max_usec)
      return Invalid;
  return 0;
}

void Pending_signals::add_to_set(int signo)
{
  // Signal 32 is bit 31 of word 0, signal 33 is bit 0 of word 1.
  _set[(signo - 1) / 32] |= std::uint32_t(1) << ((signo - 1) % 32);
}

void Pending_signals::drop_from_set(int signo)
{
  _set[(signo - 1) / 32] &= ~(std::uint32_t(1) << ((signo - 1) % 32));
}

bool Pending_signals::add(Pending_entry const &entry)
{
  int const n = entry.signo();
  if (n < 1 || n > Sig_max)
    return false;
  bool const queued = n >= Sig_first_queued;
  // This limit keeps the queue within its array, which has no other check: 31 signals once each
  // and 32 queued ones make 63 entries at most.
  if (queued ? _queued >= Max_queued : (set() & sig_bit(n)) != 0)
    return false;
  Stored *const end = _queue + _count;
  // The place after the last entry of the same number, which keeps arrival order among equals.
  Stored *const at =
    std::upper_bound(_queue, end, n, [](int s, Stored const &e) { return s < e.signo(); });
  std::copy_backward(at, end, end + 1);
  std::copy(entry.info, entry.info + Stored::Info_words, at->info);
  std::copy(entry.sender, entry.sender + 2, at->sender);
  ++_count;
  add_to_set(n);
  _queued += queued;
  return true;
}

bool Pending_signals::take(Sigset mask, bool faults_first, Pending_entry *out)
{
  Sigset const ready = set() & ~mask;
  if (!ready)
    return false;
  // With 2 and 11 pending, faults_first picks 11, otherwise 2 goes first.
  Sigset const pick = faults_first && (ready & Fault_signals) ? ready & Fault_signals : ready;
  // The count of trailing zeros is undefined for 0; the return above rules that out.
  int const n = __builtin_ctzll(pick) + 1;
  Stored *const end = _queue + _count;
  Stored *const at = std::find_if(_queue, end, [n](Stored const &e) { return e.signo() == n; });
  *out = Pending_entry{};
  std::copy(at->info, at->info + Stored::Info_words, out->info);
  std::copy(at->sender, at->sender + 2, out->sender);
  std::copy(at + 1, end, at);
  --_count;
  // at now points to the entry that moved up. Equal numbers are neighbours, so this one alone
  // tells whether the signal's bit must stay.
  bool const more = at != _queue + _count && at->signo() == n;
  if (!more)
    drop_from_set(n);
  _queued -= n >= Sig_first_queued;
  return true;
}

}
