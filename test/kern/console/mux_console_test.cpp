// The console multiplexer: registration, state changes by attribute, input
// polling and blocking, and the console list.

#include <gtest/gtest.h>

#include <memory>

#include "fake_console.h"
#include "fake_platform.h"
#include "kern/mux_console.h"

namespace {

class Mux_console_test : public testing::Test
{
protected:
  void SetUp() override { Fake_platform::reset(); }

  // The default position 7 is at or past the end of the list, so consoles line up in the order
  // they are added.
  Fake_console *add(Mword attributes, Mword state = Console::Enabled, unsigned pos = 7)
  {
    owned.push_back(std::make_unique<Fake_console>(attributes, state));
    EXPECT_TRUE(mux.register_console(owned.back().get(), pos));
    return owned.back().get();
  }

  Mux_console mux;
  // The mux is handed bare pointers; these keep the consoles alive, and at a fixed address while
  // the vector grows.
  std::vector<std::unique_ptr<Fake_console>> owned;
};

TEST_F(Mux_console_test, StartsEnabledAndEmpty)
{
  EXPECT_EQ(mux.state(), 3u);
  EXPECT_EQ(mux.nr_consoles(), 0u);
  EXPECT_EQ(mux.get_attributes(), 0u);
  // Even a blocking read has to come back with -1 here: with no console to wait for, it would
  // never end.
  EXPECT_EQ(mux.getchar(true), -1);
  EXPECT_EQ(mux.char_avail(), -1);
}

TEST_F(Mux_console_test, RegistrationLimits)
{
  Fake_console failed(Console::Out, Console::Failed | Console::Enabled);
  EXPECT_FALSE(mux.register_console(&failed, 0));

  Fake_console c;
  // Position 7 is pulled back to the end of the list, but 8 is refused outright, even while the
  // list is empty.
  EXPECT_FALSE(mux.register_console(&c, 8));

  for (int i = 0; i < 8; ++i)
    add(Console::Out);
  EXPECT_FALSE(mux.register_console(&c, 0));
  EXPECT_EQ(mux.nr_consoles(), 8u);
}

TEST_F(Mux_console_test, PositionIsClampedAndLaterEntriesMoveUp)
{
  auto *a = add(Console::Out, Console::Enabled, 5);   // clamped to 0
  auto *b = add(Console::Out, Console::Enabled, 0);   // in front of a
  auto *c = add(Console::Out, Console::Enabled, 1);   // between b and a
  auto *d = add(Console::Out, Console::Enabled, 7);   // at the end
  EXPECT_EQ(mux.console(0), b);
  EXPECT_EQ(mux.console(1), c);
  EXPECT_EQ(mux.console(2), a);
  EXPECT_EQ(mux.console(3), d);
}

TEST_F(Mux_console_test, WriteReachesOnlyOutputEnabledConsoles)
{
  auto *on = add(Console::Out);
  auto *off = add(Console::Out, Console::Input_enabled);
  EXPECT_EQ(mux.write("xy", 2), 2);
  EXPECT_EQ(on->output(), "xy");
  EXPECT_EQ(off->output(), "");
}

TEST_F(Mux_console_test, ExclusiveOutputByAttribute)
{
  auto *uart = add(Console::Out | Console::In | Console::Uart);
  auto *gzip = add(Console::Out | Console::Gzip, 0);
  auto *buffer = add(Console::Out | Console::Buffer, Console::Output_enabled);
  buffer->set_state(Console::Failed | Console::Output_enabled);   // failed after registration

  // Consoles with the attribute get both enable bits and the others lose both. The Failed bit
  // stays, so buffer goes from Failed plus output to Failed alone.
  mux.start_exclusive(Console::Gzip);
  EXPECT_EQ(uart->state(), 0u);
  EXPECT_EQ(gzip->state(), 3u);
  EXPECT_EQ(buffer->state(), Mword(Console::Failed));

  // The reverse of the start, not a return to earlier states: buffer began with output only and
  // ends with both enable bits set.
  mux.end_exclusive(Console::Gzip);
  EXPECT_EQ(uart->state(), 3u);
  EXPECT_EQ(gzip->state(), 0u);
  EXPECT_EQ(buffer->state(), Mword(Console::Failed | 3));
}

TEST_F(Mux_console_test, ChangeStateRequireAndExclude)
{
  auto *uart = add(Console::Out | Console::Uart, 0);
  auto *push = add(Console::In | Console::Push, 0);
  // A console is changed if it has a bit of the first mask and none of the second. Its old state
  // is then masked by the third and the fourth is added: uart gets 0 | 0x40, while push has a
  // required bit but also the excluded one.
  mux.change_state(Console::Uart | Console::Push, Console::Push, ~Mword(0), 0x40);
  EXPECT_EQ(uart->state(), 0x40u);
  EXPECT_EQ(push->state(), 0u);
  mux.change_state(0, 0, 0, 1);
  EXPECT_EQ(uart->state(), 1u);
  EXPECT_EQ(push->state(), 1u);
}

TEST_F(Mux_console_test, FindSaveRestore)
{
  auto *uart = add(Console::Out | Console::In | Console::Uart, 3);
  auto *push = add(Console::In | Console::Push, 1);
  EXPECT_EQ(mux.find_console(Console::Push), push);
  EXPECT_EQ(mux.find_console(Console::In), uart);
  EXPECT_EQ(mux.find_console(Console::Gzip), nullptr);
  EXPECT_EQ(mux.get_attributes(), 0x1bu);

  Mword saved[8];
  mux.save_states(saved);
  mux.change_state(0, 0, 0, 0);
  mux.restore_states(saved);
  EXPECT_EQ(uart->state(), 3u);
  EXPECT_EQ(push->state(), 1u);
}

TEST_F(Mux_console_test, GetcharPollsInputEnabledConsolesInOrder)
{
  auto *a = add(Console::In, Console::Output_enabled);
  auto *b = add(Console::In);
  auto *c = add(Console::In);
  a->type("a");
  c->type("c");
  // a holds a key but has input disabled, and b is still empty, so the poll moves on to c.
  EXPECT_EQ(mux.getchar(false), 'c');
  b->type("b");
  EXPECT_EQ(mux.getchar(false), 'b');
  EXPECT_EQ(mux.getchar(false), -1);
  EXPECT_EQ(a->reads, 0u);
}

TEST_F(Mux_console_test, BlockingGetcharWithoutInputConsolesReturnsAtOnce)
{
  add(Console::In, Console::Output_enabled);
  EXPECT_EQ(mux.getchar(true), -1);
}

TEST_F(Mux_console_test, CharAvail)
{
  int const zero = 0, minus = -1;
  auto *a = add(Console::In);
  auto *b = add(Console::In);
  a->avail_answer = &minus;
  b->avail_answer = &minus;
  EXPECT_EQ(mux.char_avail(), -1);
  // The -1 of a stands only while b says the same; a 0 or 1 from b overrides it.
  b->avail_answer = &zero;
  EXPECT_EQ(mux.char_avail(), 0);
  b->avail_answer = nullptr;
  b->type("x");
  EXPECT_EQ(mux.char_avail(), 1);
}

TEST_F(Mux_console_test, PendingKeyComesFirstAndFurtherKeysAreDropped)
{
  auto *a = add(Console::In);
  auto *b = add(Console::In);
  a->type("ab");
  b->type("c");
  // Takes one key from each console but keeps only the first: 'a' waits for the next getchar, 'c'
  // is read and lost, and 'b' stays with its console.
  mux.fetch_pending_key();
  EXPECT_EQ(a->input.size(), 1u);
  EXPECT_TRUE(b->input.empty());
  EXPECT_EQ(mux.getchar(false), 'a');
  EXPECT_EQ(mux.getchar(false), 'b');
  EXPECT_EQ(mux.getchar(false), -1);
}

TEST_F(Mux_console_test, TypingInputActivatesBlockedInput)
{
  struct Case { char const *typed; bool activates; };
  // A wrong character sets the match back to the start and is not itself tried as a first letter.
  // So inpxinput still matches after the x, but the second i of iinput is used up and nput cannot
  // complete the word.
  Case const cases[] = {
    {"inpxinput", true},
    {"iinput", false},
    {"input", true},
    {"inpu", false},
    {"xxinputyy", true},
  };
  for (auto const &c : cases)
    {
      Mux_console m;
      Fake_console in;
      m.register_console(&in, 0);
      m.block_input();
      in.type(c.typed);
      testing::internal::CaptureStdout();
      // Asking is what drains the console and runs the match, so the message is printed within
      // this call.
      bool blocked = m.input_blocked();
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(blocked, !c.activates) << c.typed;
      EXPECT_EQ(out, c.activates ? "\nKMON: Input activated.\n" : "") << c.typed;
      if (!c.activates)
        {
          // The partial match was drained and is lost; input stays blocked.
          EXPECT_TRUE(in.input.empty());
          EXPECT_TRUE(m.input_blocked());
          EXPECT_EQ(m.getchar(false), -1);
        }
      // Reset the shared match index for the next case.
      in.type("x");
      m.block_input();
      m.input_blocked();
    }
}

TEST_F(Mux_console_test, DrainingCoversConsolesWithInputDisabled)
{
  // With state 0 getchar would not poll this console, yet the drain reads it, so typing the word
  // there still opens input.
  auto *a = add(Console::In, 0);
  mux.block_input();
  a->type("input");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mux.input_blocked());
  testing::internal::GetCapturedStdout();
}

TEST_F(Mux_console_test, TimedBlockEndsWithTheClock)
{
  auto *a = add(Console::In);
  Fake_platform::now_us = 1000;
  mux.block_input_for(500);
  a->type("k");
  // The block lasts through 1000 + 500 = 1500 inclusive; a key typed before then is lost, and 1501
  // is the first free microsecond.
  Fake_platform::now_us = 1500;
  EXPECT_EQ(mux.getchar(false), -1);
  EXPECT_TRUE(a->input.empty());     // drained while blocked
  a->type("k");
  Fake_platform::now_us = 1501;
  EXPECT_EQ(mux.getchar(false), 'k');
  EXPECT_FALSE(mux.input_blocked());
}

TEST_F(Mux_console_test, ListConsoles)
{
  add(Console::Out | Console::In | Console::Uart);
  add(Console::In | Console::Push, Console::Input_enabled);
  add(Console::Out | Console::Gzip, Console::Output_enabled);
  add(Console::Out | Console::Buffer)->set_state(Console::Failed);
  add(0x100, 0);
  testing::internal::CaptureStdout();
  mux.list_consoles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  0000000b  InOut   (Enabled        )  Uart \n"
            "  00000012  Input   (Output disabled)  Push \n"
            "  00000021  Output  (Input disabled )  Gzip \n"
            "  00000041  Output  (FAILED!        )  Buffer \n"
            "  00000100          (Disabled       )  ??? \n");
}

}
