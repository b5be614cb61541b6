// How a signal's default action ends the program: quiet exits, the fatal
// report with and without a backtrace service, and the backtrace request
// the loader sends, over the fake kernel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backtrace_sender.h"
#include "fake_kernel.h"
#include "program_end.h"
#include "q7/exc_regs.h"

namespace {

// The service is given as a slot, to be shifted left by 12 into selector 0x30000; the gates are
// selectors already.
enum : q7_umword_t
{
  Service_slot = 0x30,
  Remote_gate = 0x31000,
  Map_gate = 0x32000,
};

// One object stands in for the kernel operations, the printer and the stack reader, so a test sees
// all effects in one place. Its exit returns, unlike a real one, and the codes are collected in a
// list to show a second exit or none.
struct Recorded : Rilo::Program_end_ops, Rilo::Report_printer, Rilo::Stack_reader
{
  std::string lines;
  std::vector<int> exits;
  bool service = false;
  long answer = 0;
  unsigned requests = 0;

  Rilo::Report_printer &report() override { return *this; }
  Rilo::Stack_reader &stack() override { return *this; }
  bool backtrace_service(std::uint32_t *cap) override
  {
    *cap = Service_slot << 12;
    return service;
  }
  long request_backtrace(std::uint32_t const *) override
  {
    ++requests;
    return answer;
  }
  void exit(int code) override { exits.push_back(code); }
  void print(char const *m) override { lines += m; }
  // No region is ever found, so the stack dump ends at once with the invalid region line, which
  // the accepted case expects last.
  bool region_end(std::uint32_t, std::uint32_t *) override { return false; }
  bool resolve(std::uint32_t) override { return false; }
  std::uint32_t word(std::uint32_t) override { return 0; }
};

bool ends_with(std::string const &s, std::string const &tail)
{
  // The length is compared first, since the subtraction would wrap for a string shorter than the
  // tail. An empty tail matches any string.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::uint32_t const no_state[Rilo::Exc_words] = {};

}

TEST(Program_end, each_set_ends_the_program_its_way)
{
  // Exit codes are 128 plus the signal number: 14 gives 142 and 11 gives 139. An accepted request
  // leaves the exits empty, as end_program then does not exit itself. Only 0 counts as accepted;
  // -2003 and 5 are both reported and followed by the exit.
  struct Case
  {
    char const *what;
    int signo;
    bool service;
    long answer;
    bool with_state;
    std::vector<int> exits;
    unsigned requests;
    char const *last_line;
  } const cases[] = {
    { "exit set: quiet", 14, true, 0, true, { 142 }, 0, "" },
    { "fatal, no service", 11, false, 0, true, { 139 }, 0, "No backtrace service available!\n" },
    { "fatal, accepted", 11, true, 0, true, {}, 1, "--- invalid stack region ---\n" },
    { "fatal, refused", 6, true, -2003, true, { 134 }, 1,
      "Backtrace at 30000 could not be requested: -2003\n" },
    { "fatal, a positive answer", 4, true, 5, true, { 132 }, 1,
      "Backtrace at 30000 could not be requested: 5\n" },
    { "fatal without a state: no request", 11, true, 0, false, { 139 }, 0,
      "Binary: 'rom/signals'\n" },
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Recorded r;
    r.service = c.service;
    r.answer = c.answer;
    // Without a state there is nothing to send, so even an available service gets no request.
    Rilo::end_program(r, Rilo::Fatal_signal{ c.signo, 2, 0, "rom/signals" },
                      c.with_state ? no_state : nullptr);
    EXPECT_EQ(r.exits, c.exits);
    EXPECT_EQ(r.requests, c.requests);
    EXPECT_TRUE(ends_with(r.lines, c.last_line)) << r.lines;
  }
}

class Backtrace_sender : public Fake_kernel_test
{
protected:
  long send(Fake::Reply reply, Rilo::Backtrace_gates gates = { Q7::Cap(Remote_gate), Q7::Cap(Map_gate) })
  {
    // Answers each call to the service with the given reply, whatever was sent; the fake kernel
    // keeps the call for inspection.
    k.objects[Service_slot] = [reply](Fake::Call const &, q7_utcb *) { return reply; };
    std::uint32_t state[Rilo::Exc_words];
    // Gives each word a value of its own, so a swapped or shifted word shows up in the message.
    for (unsigned i = 0; i < Rilo::Exc_words; ++i)
      state[i] = 0x1000 + i;
    return Rilo::request_backtrace(Q7::Cap(Service_slot << 12), gates, state);
  }
};

TEST_F(Backtrace_sender, the_request_carries_the_state_and_both_gates_read_only)
{
  EXPECT_EQ(send(Fake::Reply{ q7_msgtag(0, 0, 0, 0) }), 0);
  auto const calls = k.calls_to(Service_slot);
  ASSERT_EQ(calls.size(), 1u);
  Fake::Call const &c = calls[0];
  EXPECT_EQ(q7_msgtag_label(c.tag), 0);
  // One leading word, 0, and then the exception state. The two items come after these 23 words and
  // take two words each, at 23 and 25.
  EXPECT_EQ(c.words(), 23u);
  EXPECT_EQ(q7_msgtag_items(c.tag), 2u);
  EXPECT_EQ(c.mr(0), 0u);
  for (unsigned i = 0; i < Rilo::Exc_words; ++i)
    EXPECT_EQ(c.mr(1 + i), 0x1000 + i) << i;
  EXPECT_EQ(c.mr(23), 8u);
  // The second word of an item is the gate's selector with 0x34 in its low bits: 0x31034 for the
  // first.
  EXPECT_EQ(c.mr(24), Remote_gate | 0x34u);
  EXPECT_EQ(c.mr(25), 8u);
  EXPECT_EQ(c.mr(26), Map_gate | 0x34u);
  EXPECT_EQ(c.utcb.br[0], 0u);
  EXPECT_EQ(c.utcb.br[1], 0u);
  EXPECT_EQ(c.timeout, Q7_TIMEOUT_NEVER);
}

TEST_F(Backtrace_sender, answers_and_invalid_gates)
{
  Q7::Cap const none;
  // A missing first gate gives -1002 and a missing second one -1003; with both missing, the second
  // decides.
  EXPECT_EQ(send(Fake::Reply{}, { none, Q7::Cap(Map_gate) }), -1002);
  EXPECT_EQ(send(Fake::Reply{}, { Q7::Cap(Remote_gate), none }), -1003);
  EXPECT_EQ(send(Fake::Reply{}, { none, none }), -1003);
  // Has to stand before the sends below, which do reach the service and would be counted.
  EXPECT_TRUE(k.calls_to(Service_slot).empty()) << "an invalid gate is never sent";
  // The label of the reply is the result, but a reply claiming 32 items gives -1001 despite its
  // label 0, and a failed send gives -2004.
  EXPECT_EQ(send(Fake::Reply{ q7_msgtag(-22, 0, 0, 0) }), -22);
  EXPECT_EQ(send(Fake::Reply{ q7_msgtag(0, 0, 32, 0) }), -1001);
  EXPECT_EQ(send(Fake::Reply{ 0, 0, Fake::Error_send_not_existent }), -2004);
}
