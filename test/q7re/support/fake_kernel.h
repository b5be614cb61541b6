#pragma once
// A kernel for host tests of the runtime library: a 512-byte UTCB per
// thread, a clock the test sets, fake objects behind capability slots,
// scripted incoming messages for server loops, and sleeps that advance the
// clock instead of waiting.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "q7/ipc.h"

namespace Fake {

// One system call as the kernel saw it: registers and a copy of the UTCB.
struct Call
{
  q7_msgtag_t tag;
  q7_cap_sel_t sel;
  q7_timeout_t timeout;
  q7_utcb utcb;

  unsigned words() const { return q7_msgtag_words(tag); }
  q7_umword_t mr(unsigned i) const { return utcb.mr[i]; }
};

// What a fake object answers; error != 0 fails the IPC with that error word.
struct Reply
{
  q7_msgtag_t tag = 0;
  q7_umword_t label = 0;
  q7_umword_t error = 0;
};

// A fake object: sees the call, leaves its reply words in the UTCB.
using Object = std::function<Reply(Call const &call, q7_utcb *u)>;

// A message a server loop receives: at time `at`, or an IPC error instead.
struct Incoming
{
  uint64_t at;
  q7_msgtag_t tag;
  q7_umword_t label;
  std::vector<q7_umword_t> words;
  q7_umword_t error = 0;
};

// Thrown when a loop waits forever with nothing left in the script.
struct Script_done
{};

// Thrown for a receive from nobody without a timeout.
struct Blocked_forever
{};

enum : q7_umword_t
{
  Error_send_not_existent = 0x4,
  Error_receive_timeout = 0x3,
};

class Kernel
{
public:
  void reset();

  // The whole dispatch of one system call.
  q7_ipc_result syscall(q7_msgtag_t tag, q7_cap_sel_t sel, q7_timeout_t timeout);

  // Calls and replies in the order they were made.
  std::vector<Call> calls();
  // Only the calls that went to slot `slot` (a selector >> 12).
  std::vector<Call> calls_to(unsigned slot);
  // The replies a server sent, by reply-only or reply-and-wait.
  std::vector<Call> replies();

  uint64_t clock = 0;
  q7_umword_t sleep_error = Error_receive_timeout;  // how a receive from nobody ends
  std::map<unsigned, Object> objects;   // by capability index
  Object self;                          // calls on the calling thread itself
  std::deque<Incoming> incoming;

private:
  q7_ipc_result fail(q7_utcb *u, q7_umword_t error);
  q7_ipc_result sleep(q7_utcb *u, q7_timeout_t timeout);
  q7_ipc_result wait(q7_utcb *u, q7_timeout_t timeout);
  q7_ipc_result invoke_object(Call const &c, q7_utcb *u);
  uint64_t rcv_expiry(q7_utcb const *u, q7_timeout_t timeout) const;

  std::recursive_mutex _lock;
  std::vector<Call> _calls;
};

Kernel &kernel();

}

// Every test starts with a fresh fake kernel.
#include <gtest/gtest.h>

class Fake_kernel_test : public ::testing::Test
{
protected:
  void SetUp() override { Fake::kernel().reset(); }
  Fake::Kernel &k = Fake::kernel();
  q7_utcb *u = q7_current_utcb();
};
