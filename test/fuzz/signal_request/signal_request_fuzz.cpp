// The loader's signal requests as they arrive from the program: any words
// and items, for two known threads. No request may fault, answer more
// words than it says, or leave a mask that blocks 9 or 19; every reply
// label is 0 or a known error.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "signal_requests.h"

namespace {

struct Ops : Rilo::Signal_request_ops
{
  Rilo::Thread_signals threads[2];
  std::uint64_t clock = 1000;

  Rilo::Thread_signals *thread(std::uint32_t selector) override
  {
    return selector == 0x21000 ? &threads[0] : selector == 0x22000 ? &threads[1] : nullptr;
  }
  void interrupt(Rilo::Thread_signals &, bool) override {}
  Rilo::Thread_signals *taker(int signo) override
  {
    for (auto &t : threads)
      if (!(t.mask() & Rilo::sig_bit(signo)))
        return &t;
    return nullptr;
  }
  std::uint64_t now_us() override { return clock += 7; }
  void timer_changed() override {}
};

bool known(long r)
{
  return r == 0 || r == -1001 || r == -38 || r == -22 || r == -3;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
  Ops ops;
  Rilo::Process_signals p;
  Rilo::Interval_timer_state timer;
  Rilo::Signal_state const s{ p, timer };
  // Requests one after another: a word count, an item count, the words.
  while (size >= 2) {
    unsigned const words = data[0] % 70, items = data[1] % 8;
    data += 2;
    size -= 2;
    std::uint32_t mr[80] = {};
    std::size_t const bytes = size < sizeof mr ? size : sizeof mr;
    std::memcpy(mr, data, bytes);
    data += bytes > 64 ? 64 : bytes;
    size -= bytes > 64 ? 64 : bytes;
    std::uint32_t reply[Rilo::Signal_reply_max];
    unsigned n = 99;
    long const r = Rilo::signal_request(ops, s, mr, words, items, reply, &n);
    FUZZ_CHECK(known(r));
    FUZZ_CHECK(n <= Rilo::Signal_reply_max);
    FUZZ_CHECK(r == 0 || n == 0);
    for (auto const &t : ops.threads)
      FUZZ_CHECK(!(t.mask() & Rilo::Unblockable));
    FUZZ_CHECK(p.pending.queued() <= Rilo::Pending_signals::Max_queued);
  }
  return 0;
}
