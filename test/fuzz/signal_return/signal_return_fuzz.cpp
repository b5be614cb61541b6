// A handler's return as the program leaves it: any sp, any frame bytes,
// pages of the fake memory missing at random. The loader may read only
// pages it made present, ends in signal 11 exactly when a page of the
// frame is missing, and never restores a mask that blocks 9 or 19.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "signal_frame.h"
#include "thread_signals.h"

namespace {

enum : std::uint32_t
{
  Base = 0x80000000,
  Pages = 4,
  Return_point = 0xb0001004,
  Delivery_call = 0xb0001008,
};

struct Memory : Rilo::Signal_ops
{
  std::vector<unsigned char> bytes = std::vector<unsigned char>(Pages * 4096);
  unsigned char utcb_bytes[512] = {};
  std::uint8_t missing = 0;   // a bit per page
  std::vector<std::uint32_t> present;
  int ended = 0;

  bool inside(std::uint32_t page) const { return page >= Base && page < Base + Pages * 4096; }
  bool resolve(std::uint32_t page, bool) override
  {
    if (!inside(page) || (missing >> ((page - Base) / 4096) & 1))
      return false;
    present.push_back(page);
    return true;
  }
  unsigned char *memory(std::uint32_t addr, unsigned n) override
  {
    for (std::uint32_t p = addr & ~0xfffu; p < addr + n; p += 4096) {
      bool made = false;
      for (std::uint32_t q : present)
        made |= q == p;
      FUZZ_CHECK(made);
    }
    return &bytes[addr - Base];
  }
  void *utcb() override { return utcb_bytes; }
  std::uint32_t trampoline() override { return 0xb0001000; }
  std::uint32_t trampoline_return() override { return Return_point; }
  std::uint32_t delivery_call() override { return Delivery_call; }
  void end_program(Rilo::Fatal_signal const &s, std::uint32_t const *) override { ended = s.signo; }
  void unhandled(std::uint32_t const *) override {}
  void error(char const *) override {}
};

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
  if (size < 5)
    return 0;
  Memory m;
  m.missing = data[0];
  std::uint32_t sp;
  std::memcpy(&sp, data + 1, 4);
  // Mostly near the memory, so that frames land in it.
  if (!(data[0] & 0x80))
    sp = Base + sp % (Pages * 4096 + 0x800) - 0x400;
  std::memcpy(m.bytes.data(), data + 5, size - 5 < m.bytes.size() ? size - 5 : m.bytes.size());
  Rilo::Process_signals p;
  Rilo::Thread_signals t;
  std::uint32_t state[Rilo::Exc_words] = {};
  state[Rilo::Exc_sp] = sp;
  state[Rilo::Exc_pc] = Return_point;
  bool whole = std::uint64_t(sp) + Rilo::Frame_bytes <= 0x100000000ull;
  for (std::uint64_t a = sp & ~0xfffull; whole && a < std::uint64_t(sp) + Rilo::Frame_bytes; a += 4096)
    whole = m.inside(std::uint32_t(a)) && !(m.missing >> ((a - Base) / 4096) & 1);
  auto const outcome = t.exception(p, m, state);
  FUZZ_CHECK((outcome == Rilo::Thread_signals::Outcome::Stopped) == !whole);
  FUZZ_CHECK(whole || m.ended == 11);
  FUZZ_CHECK(!(t.mask() & Rilo::Unblockable));
  return 0;
}
