// Delivering signals into a thread on the host: the frame's layout and its
// restore, handlers entered and returned from (mask, alternate stack,
// reset), frames that cannot be had, and the default actions, over a
// thread whose memory is a buffer of the test.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fault_report.h"
#include "signal_frame.h"
#include "thread_signals.h"

namespace {

using Rilo::Exc_pc;
using Rilo::Exc_sp;
using Rilo::Exc_words;

// The trampoline addresses lie outside the thread's memory; they are compared with pc and never
// fetched from. Handler has bit 0 set, which marks Thumb code. The two classes sit in the top six
// bits of the error word.
enum : std::uint32_t
{
  Base = 0x80000000,       // the thread's memory: 16 pages from here
  Pages = 16,
  Trampoline = 0xb0001000,
  Return_point = 0xb0001004,
  Delivery_call = 0xb0001008,
  Handler = 0x10401,
  Segv_class = 0x24u << 26,
  Interrupt_class = 0x3eu << 26,
};

// What one call of end_program was told. with_state says whether the thread's registers came with
// it.
struct Ended
{
  int signo, code;
  std::uint32_t addr;
  bool with_state;
};

// A thread made of a byte buffer for its memory and one for its UTCB. What the delivery code asks
// of it is recorded, so a test can look at pages resolved, endings and error lines after the
// exception has been handled.
class Fake_thread : public Rilo::Signal_ops
{
public:
  // The UTCB gets a pattern of its own so that a test can tell a restored one from one left
  // cleared.
  Fake_thread() : bytes(Pages * 4096, 0) { std::memset(utcb_bytes, 0x5a, sizeof utcb_bytes); }

  bool resolve(std::uint32_t page, bool write) override
  {
    // Bit 1 marks a request for writing: page 0x80008000 is listed as 0x80008002.
    resolved.push_back(page | (write ? 2 : 0));
    return page >= Base && page < Base + Pages * 4096 && page != missing;
  }
  unsigned char *memory(std::uint32_t addr, unsigned bytes) override { return at(addr, bytes); }
  void *utcb() override { return utcb_bytes; }
  std::uint32_t trampoline() override { return Trampoline; }
  std::uint32_t trampoline_return() override { return Return_point; }
  std::uint32_t delivery_call() override { return Delivery_call; }
  // Returns, as the test has to go on; what tells it that the thread must not be resumed is the
  // outcome Stopped.
  void end_program(Rilo::Fatal_signal const &s, std::uint32_t const *state) override
  {
    ended.push_back(Ended{ s.signo, s.code, s.addr, state != nullptr });
  }
  void unhandled(std::uint32_t const *) override { ++unhandled_count; }
  // Lines are appended, so one reported twice would not compare equal.
  void error(char const *line) override { errors += line; }

  // Pointers handed out stay valid because the buffer is not resized after construction. The
  // bounds are checked for the whole span, not just its first byte.
  unsigned char *at(std::uint32_t addr, unsigned n)
  {
    EXPECT_GE(addr, Base);
    EXPECT_LE(addr + n, Base + Pages * 4096);
    return &bytes[addr - Base];
  }
  std::uint32_t word(std::uint32_t addr)
  {
    std::uint32_t v;
    std::memcpy(&v, at(addr, 4), 4);
    return v;
  }

  std::vector<unsigned char> bytes;
  unsigned char utcb_bytes[Rilo::Utcb_saved_bytes];
  std::vector<std::uint32_t> resolved;
  std::vector<Ended> ended;
  unsigned unhandled_count = 0;
  std::string errors;
  // By default no page is missing, as page 0 lies below Base and is refused anyway.
  std::uint32_t missing = 0;
};

struct State
{
  std::uint32_t w[Exc_words] = {};
};

// Each register gets a value of its own, 0x100 plus its index, so that two swapped in a frame
// would show. The fixed words come after the loop because they overwrite it.
State fault_state(std::uint32_t sp, std::uint32_t err = Segv_class)
{
  State s;
  for (unsigned i = 0; i < Exc_words; ++i)
    s.w[i] = 0x100 + i;
  // The fault address, which must come out as si_addr.
  s.w[Rilo::Exc_pfa] = 0;
  s.w[Rilo::Exc_err] = err;
  s.w[Exc_sp] = sp;
  s.w[Exc_pc] = 0x10320;
  s.w[Rilo::Exc_cpsr] = 0x60000130;   // Thumb, usr
  return s;
}

class Delivery : public ::testing::Test
{
protected:
  // Installs the handler in the process's actions, which all threads of the fixture share. The
  // 64-bit mask goes in as two words, low one first.
  void handle(int signo, std::uint32_t flags, std::uint64_t mask = 0)
  {
    Rilo::Sig_action a{ Handler, flags, 0, std::uint32_t(mask), std::uint32_t(mask >> 32) };
    Rilo::Sig_action old;
    ASSERT_EQ(p.actions.sigaction(signo, a, &old), 0);
  }
  // Changes the state in place: on Reply, s holds the registers the thread goes on with.
  Rilo::Thread_signals::Outcome exception(State &s) { return t.exception(p, thread, s.w); }

  Rilo::Process_signals p;
  Rilo::Thread_signals t;
  Fake_thread thread;
};

using Outcome = Rilo::Thread_signals::Outcome;

}

// Checks the frame word by word against fixed offsets, as handlers read it by them, then reads it
// back.
TEST(Signal_frame, every_offset_is_written_and_the_rest_left)
{
  // This stack pointer is just a value to store: write_frame fills the buffer it is given and the
  // address is not used.
  State s = fault_state(0x800fff40);
  std::uint32_t info[32];
  for (unsigned i = 0; i < 32; ++i)
    info[i] = 0xc0000000 + i;
  unsigned char utcb[Rilo::Utcb_saved_bytes];
  for (unsigned i = 0; i < sizeof utcb; ++i)
    utcb[i] = static_cast<unsigned char>(i * 7);
  unsigned char frame[Rilo::Frame_bytes];
  // The marker shows which bytes write_frame leaves alone: those below 20 and from 112 to 623.
  std::memset(frame, 0xee, sizeof frame);
  // The mask's halves differ so that their order shows: 0x400 at offset 104 and 5 at 108.
  Rilo::write_frame(frame, Rilo::Frame_contents{ s.w, 0x91800007, 0x1234, 0x0000000500000400ull,
                                                 info, utcb });
  auto word = [&](unsigned at) {
    std::uint32_t v;
    std::memcpy(&v, frame + at, 4);
    return v;
  };
  // The frame keeps r0 to r12, sp and lr in a row, while the state holds sp and lr apart from the
  // others. Offset 84 is index (84 - 32) / 4 = 13, which is sp.
  std::vector<std::uint32_t> regs;
  for (unsigned r = 0; r < 13; ++r)
    regs.push_back(s.w[Rilo::Exc_r0 + r]);
  regs.push_back(s.w[Exc_sp]);
  regs.push_back(s.w[Rilo::Exc_lr]);
  for (unsigned at = 0; at < Rilo::Frame_bytes; at += 4) {
    SCOPED_TRACE(at);
    if (at < 20 || (at >= 112 && at < 624))
      EXPECT_EQ(word(at), 0xeeeeeeeeu);
    else if (at == 20 || at == 28)
      EXPECT_EQ(word(at), 0u);
    else if (at == 24)
      EXPECT_EQ(word(at), 0x91800007u);
    else if (at < 92)
      EXPECT_EQ(word(at), regs[(at - 32) / 4]);
    else if (at == 92)
      EXPECT_EQ(word(at), 0x10320u);
    else if (at == 96)
      EXPECT_EQ(word(at), 0x60000130u);
    else if (at == 100)
      EXPECT_EQ(word(at), 0x1234u);
    else if (at == 104)
      EXPECT_EQ(word(at), 0x400u);
    else if (at == 108)
      EXPECT_EQ(word(at), 0x5u);
    else if (at < 752)
      EXPECT_EQ(word(at), info[(at - 624) / 4]);
    else
      EXPECT_EQ(0, std::memcmp(frame + at, utcb + (at - 752), 4));
  }

  // Back out: the registers, the mask without 9 and 19, the UTCB.
  std::memcpy(frame + Rilo::Frame_mask, "\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  // Changes r0 in the frame, so the value read back must come from the frame and not from the old
  // state.
  std::memcpy(frame + Rilo::Frame_regs, "\x11\x00\x00\x00", 4);
  // All zero at first, so a word that read_frame does not set is still 0 afterwards.
  State back;
  Rilo::Sigset mask;
  unsigned char saved[Rilo::Utcb_saved_bytes];
  Rilo::read_frame(frame, back.w, &mask, saved);
  EXPECT_EQ(back.w[Rilo::Exc_r0], 0x11u);
  for (unsigned r = 1; r < 15; ++r)
    EXPECT_EQ(back.w[r < 13 ? Rilo::Exc_r0 + r : (r == 13 ? Exc_sp : Rilo::Exc_lr)], regs[r]) << r;
  EXPECT_EQ(back.w[Exc_pc], 0x10320u);
  EXPECT_EQ(back.w[Rilo::Exc_cpsr], 0x60000130u);
  EXPECT_EQ(back.w[Rilo::Exc_pfa], 0u) << "words the frame does not hold stay";
  // All 64 bits were set in the frame, yet 9 and 19 must not come back: a handler that edits its
  // frame cannot block them.
  EXPECT_EQ(mask, ~Rilo::Unblockable);
  EXPECT_EQ(0, std::memcmp(saved, utcb, sizeof saved));
}

TEST_F(Delivery, a_fault_with_a_handler_runs_it_on_a_frame_and_its_return_restores_the_thread)
{
  handle(11, Rilo::Sa_siginfo, Rilo::sig_bit(10));
  State s = fault_state(Base + 0x8204);
  State const before = s;
  ASSERT_EQ(exception(s), Outcome::Reply);
  // Frame_bytes is 0x4f0: 0x8204 less that is 0x7d14, rounded down to eight bytes 0x7d10.
  std::uint32_t const frame = (Base + 0x8204 - Rilo::Frame_bytes) & ~7u;
  EXPECT_EQ(frame, Base + 0x7d10);
  EXPECT_EQ(s.w[Exc_sp], frame);
  EXPECT_EQ(s.w[Exc_pc], Trampoline);
  // Only the Thumb bit, 0x20, is cleared; the flags above stay as they were.
  EXPECT_EQ(s.w[Rilo::Exc_cpsr], 0x60000110u) << "the trampoline runs as ARM code";
  EXPECT_EQ(s.w[Rilo::Exc_r0], 11u);
  EXPECT_EQ(s.w[Rilo::Exc_r0 + 1], frame + Rilo::Frame_info);
  EXPECT_EQ(s.w[Rilo::Exc_r0 + 2], frame);
  // The handler's address travels in r12 with its bit 0 kept, so the trampoline can tell that it
  // is Thumb code.
  EXPECT_EQ(s.w[Rilo::Exc_r0 + 12], std::uint32_t(Handler));
  EXPECT_EQ(thread.word(frame + Rilo::Frame_info), 11u);
  EXPECT_EQ(thread.word(frame + Rilo::Frame_info + 8), 2u) << "si_code";
  EXPECT_EQ(thread.word(frame + Rilo::Frame_info + 12), 0u) << "si_addr";
  EXPECT_EQ(thread.word(frame + Rilo::Frame_error), std::uint32_t(Segv_class));
  EXPECT_EQ(thread.word(frame + Rilo::Frame_mask), 0u) << "the mask before";
  // The handler's own mask and the signal itself, which is blocked since Sa_nodefer is not set.
  EXPECT_EQ(t.mask(), Rilo::sig_bit(10) | Rilo::sig_bit(11));
  // Every page of the frame was made present for writing, top down.
  EXPECT_EQ(thread.resolved, (std::vector<std::uint32_t>{ Base + 0x8002, Base + 0x7002 }));

  // The handler points r4 elsewhere and changes the UTCB; its return.
  std::uint32_t const r4 = 0x2000;
  // Register 4 is the fifth word, 16 bytes into the registers.
  std::memcpy(thread.at(frame + Rilo::Frame_regs + 16, 4), &r4, 4);
  std::memset(thread.utcb_bytes, 0, sizeof thread.utcb_bytes);
  // The stack pointer still points at the frame, and that is where the return finds it.
  State ret = s;
  ret.w[Exc_pc] = Return_point;
  ret.w[Rilo::Exc_err] = 0;
  ASSERT_EQ(exception(ret), Outcome::Reply);
  State expected = before;
  // The registers come back from the frame, so what the handler changed there takes effect in the
  // thread.
  expected.w[Rilo::Exc_r0 + 4] = r4;
  expected.w[Rilo::Exc_err] = 0;
  for (unsigned i = 1; i < Exc_words; ++i) {
    if (i != 17 && i != 20 && i != 21) {
      EXPECT_EQ(ret.w[i], expected.w[i]) << i;
    }
  }
  EXPECT_EQ(t.mask(), 0u);
  EXPECT_EQ(thread.utcb_bytes[0], 0x5a) << "the UTCB as it was";
  EXPECT_TRUE(thread.ended.empty());
}

// A thread that calls the delivery point as a function goes on where the
// call returns, in the instruction set it called from: what it raised
// itself (below 32 only) and what else is pending is delivered first, and
// the handler returns to that point too.
TEST_F(Delivery, a_call_for_delivery_takes_what_the_thread_raised_and_goes_on_at_lr)
{
  State s = fault_state(Base + 0x8204, 0);
  s.w[Exc_pc] = Delivery_call;
  // Bit 0 of lr stands for Thumb: the thread goes on at 0x10234 and cpsr gains 0x20.
  s.w[Rilo::Exc_lr] = 0x10235;
  s.w[Rilo::Exc_cpsr] = 0x60000010;  // the delivery point is ARM code
  ASSERT_EQ(exception(s), Outcome::Reply);
  EXPECT_EQ(s.w[Exc_pc], 0x10234u);
  EXPECT_EQ(s.w[Rilo::Exc_cpsr], 0x60000030u) << "back in Thumb state";

  handle(10, 0);
  // Signal n is bit n - 1, so the top bit would be signal 32, which a thread cannot raise this way
  // and which is dropped.
  t.shared()->raised = Rilo::sig_bit(10) | Rilo::sig_bit(17) | 0x80000000u;
  t.set_mask(Rilo::sig_bit(17));
  EXPECT_EQ(t.raised(), Rilo::sig_bit(10) | Rilo::sig_bit(17)) << "signals 1 to 31 only";
  // 17 is blocked, but one open signal is enough.
  EXPECT_TRUE(t.deliverable(p));
  s.w[Exc_pc] = Delivery_call;
  // Even this time, so the saved state must be ARM.
  s.w[Rilo::Exc_lr] = 0x20400;
  ASSERT_EQ(exception(s), Outcome::Reply);
  std::uint32_t const frame = s.w[Exc_sp];
  EXPECT_EQ(s.w[Exc_pc], Trampoline);
  EXPECT_EQ(thread.word(frame + Rilo::Frame_info), 10u);
  EXPECT_EQ(thread.word(frame + Rilo::Frame_info + 8), std::uint32_t(Rilo::Si_tkill));
  EXPECT_EQ(thread.word(frame + Rilo::Frame_pc), 0x20400u);
  EXPECT_EQ(thread.word(frame + Rilo::Frame_cpsr), 0x60000010u) << "ARM state at the return";
  // The word is emptied whole: 10 is delivered, 17 has moved to the pending set and bit 31 is
  // gone.
  EXPECT_EQ(t.shared()->raised, 0u) << "taken";
  EXPECT_EQ(t.pending.set(), Rilo::sig_bit(17)) << "blocked, it waits";
  EXPECT_EQ(t.mask(), Rilo::sig_bit(10) | Rilo::sig_bit(17));
}

// What the thread shares: its mask in two words, and where its pending
// sets and the delivery point are.
TEST_F(Delivery, the_shared_words_hold_the_mask_and_name_the_pending_sets)
{
  // Fills in the pointers to the pending sets, the thread's own first and the process's second, so
  // the adds below show through them.
  t.share(p, Delivery_call);
  t.set_mask(0x0000000300000400ull);
  EXPECT_EQ(t.shared()->mask[0], 0x400u);
  EXPECT_EQ(t.shared()->mask[1], 3u);
  EXPECT_EQ(t.shared()->deliver, Delivery_call);
  ASSERT_TRUE(t.pending.add(Rilo::signal_entry(40, 0, 0, 0)));
  ASSERT_TRUE(p.pending.add(Rilo::signal_entry(2, 0, 0, 0)));
  // Signal 40 is bit 39 of the set, which is bit 7 of the second word.
  EXPECT_EQ(t.shared()->pending[0][1], Rilo::sig_bit(40) >> 32);
  EXPECT_EQ(t.shared()->pending[1][0], Rilo::sig_bit(2));
  // The mask is kept in the shared words themselves: what the thread writes there is in force
  // without a request.
  t.shared()->mask[0] = 0;
  EXPECT_EQ(t.mask(), 0x0000000300000000ull) << "the thread's own change";
}

TEST_F(Delivery, without_a_handler_or_blocked_a_fault_takes_its_default_action)
{
  // The round without a handler must come first, as the second installs one in the actions both
  // rounds use.
  for (bool blocked : { false, true }) {
    SCOPED_TRACE(blocked);
    Fake_thread fresh;
    Rilo::Thread_signals th;
    if (blocked) {
      // A handler is there but blocked. A fault cannot wait as a sent signal does, for the thread
      // would run into it again at once.
      handle(11, 0);
      th.set_mask(Rilo::sig_bit(11));
    }
    State s = fault_state(Base + 0x8000);
    EXPECT_EQ(th.exception(p, fresh, s.w), Outcome::Stopped);
    ASSERT_EQ(fresh.ended.size(), 1u);
    EXPECT_EQ(fresh.ended[0].signo, 11);
    EXPECT_EQ(fresh.ended[0].code, 2);
    EXPECT_TRUE(fresh.ended[0].with_state);
  }
}

TEST_F(Delivery, resethand_runs_once_and_nodefer_leaves_the_signal_open)
{
  handle(10, Rilo::Sa_resethand);
  handle(12, Rilo::Sa_nodefer);
  p.pending.add(Rilo::signal_entry(10, 0, 0, 0));
  p.pending.add(Rilo::signal_entry(12, 0, 0, 0));
  State s = fault_state(Base + 0x8000, Interrupt_class);
  // One exception delivers both: 10 gets its frame first, then 12 on top of the state that would
  // have entered 10's handler.
  ASSERT_EQ(exception(s), Outcome::Reply);
  // 12's frame lies below 10's: its handler runs first.
  EXPECT_EQ(s.w[Rilo::Exc_r0], 12u);
  // From 0x8000 the frames start at 0x7b10 and 0x7620. The second needs no rounding, as the
  // frame's size is a multiple of eight.
  EXPECT_EQ(s.w[Exc_sp], ((Base + 0x8000 - Rilo::Frame_bytes) & ~7u) - Rilo::Frame_bytes);
  // Neither signal is blocked: not 12 with Sa_nodefer, and not 10 with Sa_resethand either.
  EXPECT_EQ(t.mask(), 0u);
  EXPECT_EQ(p.actions.action(10).handler, 0u);
  EXPECT_EQ(p.actions.action(12).handler, std::uint32_t(Handler));
}

TEST_F(Delivery, an_onstack_handler_runs_on_the_alternate_stack_and_stays_there)
{
  handle(14, Rilo::Sa_onstack);
  // The odd size makes the stack end at 0x4001, so the first frame shows that the top is rounded
  // down to 0x4000.
  t.alt = Rilo::Alt_stack{ Base + 0x2000, 0, 0x2001 };
  std::uint32_t const top = Base + 0x4000;
  p.pending.add(Rilo::signal_entry(14, 0, 0, 0));
  State s = fault_state(Base + 0x8000, Interrupt_class);
  ASSERT_EQ(exception(s), Outcome::Reply);
  EXPECT_EQ(s.w[Exc_sp], top - Rilo::Frame_bytes);
  // A second one while on it goes below the first.
  t.set_mask(0);
  // The first delivery blocked 14, so without the cleared mask this one would stay pending.
  p.pending.add(Rilo::signal_entry(14, 0, 0, 0));
  // The copy keeps the stack pointer inside the alternate stack. Starting at its top again would
  // overwrite the frame still in use, so the new one goes from 0x3b10 down to 0x3620.
  State nested = s;
  nested.w[Exc_pc] = Handler;
  ASSERT_EQ(exception(nested), Outcome::Reply);
  EXPECT_EQ(nested.w[Exc_sp], top - 2 * Rilo::Frame_bytes);
  // Disabled, the thread's own stack.
  t.alt = Rilo::Alt_stack{};
  t.set_mask(0);
  p.pending.add(Rilo::signal_entry(14, 0, 0, 0));
  State own = fault_state(Base + 0x8000, Interrupt_class);
  ASSERT_EQ(exception(own), Outcome::Reply);
  EXPECT_EQ(own.w[Exc_sp], Base + 0x8000 - Rilo::Frame_bytes);
}

TEST_F(Delivery, a_frame_that_cannot_be_had_is_a_signal_stack_overflow)
{
  // In each case page is the one that cannot be had, given as the address of the signal that ends
  // the program. A frame from sp 0x400 would start at 0xffffff10, and one from Base + 0x100
  // reaches 0x3f0 bytes below the memory.
  struct Case
  {
    char const *what;
    std::uint32_t sp;
    std::uint32_t missing;
    std::uint32_t page;
  } const cases[] = {
    { "below address 0", 0x400, 0, 0xfffff000 },
    { "a page that cannot be mapped", Base + 0x8010, Base + 0x7000, Base + 0x7000 },
    { "outside the memory", Base + 0x100, 0, Base - 0x1000 },
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Fake_thread fresh;
    fresh.missing = c.missing;
    Rilo::Thread_signals th;
    // With a handler installed the ending comes from the missing frame and not from the default
    // action.
    handle(11, 0);
    State s = fault_state(c.sp);
    EXPECT_EQ(th.exception(p, fresh, s.w), Outcome::Stopped);
    EXPECT_EQ(fresh.errors, "Signal stack overflow!\n");
    ASSERT_EQ(fresh.ended.size(), 1u);
    EXPECT_EQ(fresh.ended[0].signo, 11);
    // Code 1 and no state tell this apart from a plain fault, which ends with code 2 and its
    // registers.
    EXPECT_EQ(fresh.ended[0].code, 1);
    EXPECT_EQ(fresh.ended[0].addr, c.page);
    EXPECT_FALSE(fresh.ended[0].with_state);
  }
}

TEST_F(Delivery, a_return_with_a_frame_that_cannot_be_read_ends_in_signal_11)
{
  // From the first address a frame of 0x4f0 bytes runs past the end of the memory. From the second
  // it wraps past address 0, as 0xfffffc00 leaves just 0x400 bytes.
  for (std::uint32_t sp : { std::uint32_t(Base + Pages * 4096 - 0x100), 0xfffffc00u }) {
    SCOPED_TRACE(sp);
    Fake_thread fresh;
    Rilo::Thread_signals th;
    State s = fault_state(sp, 0);
    s.w[Exc_pc] = Return_point;
    EXPECT_EQ(th.exception(p, fresh, s.w), Outcome::Stopped);
    ASSERT_EQ(fresh.ended.size(), 1u);
    EXPECT_EQ(fresh.ended[0].signo, 11);
  }
}

TEST_F(Delivery, interrupts_deliver_what_is_pending_and_defaults_follow_their_sets)
{
  // Nothing pending: the state goes back unchanged.
  State s = fault_state(Base + 0x8000, Interrupt_class);
  State const same = s;
  ASSERT_EQ(exception(s), Outcome::Reply);
  // The whole state is compared, as the thread was interrupted at an arbitrary point and must not
  // notice.
  EXPECT_EQ(0, std::memcmp(s.w, same.w, sizeof s.w));
  // 17 is ignored by default; 40 too; 14 ends the program.
  p.pending.add(Rilo::signal_entry(17, 0, 0, 0));
  p.pending.add(Rilo::signal_entry(40, 0, 0, 0));
  // Ignored signals are taken without building a frame.
  ASSERT_EQ(exception(s), Outcome::Reply);
  EXPECT_TRUE(thread.ended.empty());
  p.pending.add(Rilo::signal_entry(14, 0, 0, 0));
  ASSERT_EQ(exception(s), Outcome::Stopped);
  ASSERT_EQ(thread.ended.size(), 1u);
  EXPECT_EQ(thread.ended[0].signo, 14);
  // A blocked one stays pending.
  Fake_thread fresh;
  Rilo::Process_signals q;
  Rilo::Thread_signals th;
  th.set_mask(Rilo::sig_bit(14));
  q.pending.add(Rilo::signal_entry(14, 0, 0, 0));
  EXPECT_EQ(th.exception(q, fresh, s.w), Outcome::Reply);
  EXPECT_TRUE(th.deliverable(q) == false);
  // Still in the process's set, where another thread could take it.
  EXPECT_EQ(q.pending.set(), Rilo::sig_bit(14));
  // An exception without a signal is reported, the thread left stopped.
  State fp = fault_state(Base + 0x8000, 0x07u << 26);
  EXPECT_EQ(exception(fp), Outcome::Stopped);
  // Counted apart from the endings: no signal was made of it.
  EXPECT_EQ(thread.unhandled_count, 1u);
}
