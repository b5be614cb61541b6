#pragma once
// The signal state the loader keeps for its program: dispositions, masks,
// pending signals and alternate stacks, with the checks every request of
// the program passes. Signals are 1 to 64, as the C library numbers them,
// so that a set fits its 64 bits.

#include <cstdint>

namespace Rilo {

using Sigset = std::uint64_t;

enum : int { Sig_max = 64, Sig_kill = 9, Sig_stop = 19, Sig_first_queued = 32 };

constexpr Sigset sig_bit(int signo) { return Sigset(1) << (signo - 1); }
constexpr Sigset Unblockable = sig_bit(Sig_kill) | sig_bit(Sig_stop);
constexpr std::uint32_t Query = 0xffffffff;

struct Sig_action
{
  std::uint32_t handler; // 0 default, 1 ignore, else its address
  std::uint32_t flags;
  std::uint32_t third;   // kept and reported, not used for delivery
  std::uint32_t mask_low, mask_high;

  Sigset mask() const { return Sigset(mask_high) << 32 | mask_low; }
};

class Dispositions
{
public:
  // Reports the previous action; flags Query leaves the entry as it is.
  long sigaction(int signo, Sig_action const &action, Sig_action *old);
  Sig_action const &action(int signo) const { return _table[signo - 1]; }
  void reset(int signo) { _table[signo - 1] = Sig_action{}; }

private:
  Sig_action _table[Sig_max] = {};
};

enum Mask_how : std::uint32_t { Mask_block = 0, Mask_unblock = 1, Mask_set = 2 };

// Changes mask by how (or only reports it for Query); 9 and 19 are never
// blocked.
long sigprocmask(Sigset *mask, std::uint32_t how, Sigset set, Sigset *old);

struct Alt_stack
{
  enum : std::uint32_t { Enabled = 0, Disabled = 2, Min_size = 2048 };
  std::uint32_t sp = 0, flags = Disabled, size = 0;
};

// A new stack replaces the current one, enabled or not.
long sigaltstack(Alt_stack *current, Alt_stack const &request, Alt_stack *old);

// The new value of setitimer: {interval s, interval us, value s, value us}.
long check_itimer(std::uint32_t which, std::uint32_t const *value);

struct Pending_entry
{
  std::uint32_t info[32]; // the 128-byte signal information, number first
  std::uint32_t sender[2];

  int signo() const { return int(info[0]); }
};

class Pending_signals
{
public:
  enum : unsigned
  {
    Max_queued = 32,
    // Each signal below 32 once, and the queued ones.
    Max_entries = Sig_first_queued - 1 + Max_queued,
  };

  // False when nothing was added: a signal below 32 that is pending
  // already, or a queued one beyond the limit (dropped).
  bool add(Pending_entry const &entry);
  // Takes the next signal outside mask: with faults_first the fault
  // signals go before all others, else the lowest number first.
  bool take(Sigset mask, bool faults_first, Pending_entry *out);

  Sigset set() const { return Sigset(_set[1]) << 32 | _set[0]; }
  unsigned queued() const { return _queued; }
  // The set as the program reads it: two words, low first.
  std::uint32_t const *set_words() const { return _set; }

private:
  // An entry as it waits: the loader's signal information never has more
  // than its first four words set (number, error number, code, address),
  // so only those are kept, and a set stays small.
  struct Stored
  {
    enum : unsigned { Info_words = 4 };
    std::uint32_t info[Info_words];
    std::uint32_t sender[2];

    int signo() const { return int(info[0]); }
  };

  void add_to_set(int signo);
  void drop_from_set(int signo);

  std::uint32_t _set[2] = {};
  unsigned _count = 0;
  unsigned _queued = 0;        // entries from 32 up
  Stored _queue[Max_entries];  // by number, one number in arrival order
};

}
