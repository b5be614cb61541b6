// The key ring: from console characters and key codes to ring bytes and
// echoed bytes, the full ring, and the reader's notification.

#include "kern/vkey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>

#include "kern/console.h"
#include "kern/irq_base.h"

namespace {

// A console that hands out a fixed sequence of characters and key codes.
class Script_console final : public Console
{
public:
  explicit Script_console(std::deque<int> keys) : Console(Enabled), keys(std::move(keys)) {}
  int write(char const *, size_t len) override { return len; }
  // The blocking flag is ignored: a used-up script answers -1 instead of waiting, which tells
  // check_input that there is no more input.
  int getchar(bool) override
  {
    if (keys.empty())
      return -1;
    int c = keys.front();
    keys.pop_front();
    return c;
  }
  Mword get_attributes() const override { return In; }
  std::deque<int> keys;
};

class Counting_irq final : public Irq_base
{
public:
  // The lambda captures nothing, so it finds its counter by casting the Irq_base it is handed back
  // to this class.
  Counting_irq() { handler = [](Irq_base *i, void *) { ++static_cast<Counting_irq *>(i)->hits; }; }
  void switch_mode(bool) override {}
  int hits = 0;
};

std::string drain(Vkey_ring &r)
{
  std::string s;
  // peek leaves the byte in the ring and consume removes it, so without the consume this loop
  // would never end.
  for (int c; (c = r.peek()) != -1; r.consume())
    s += char(c);
  return s;
}

// ring is what a reader gets and echo is what goes to stdout. They differ when echo is off, and
// for line ends under Echo_crnl, where '\r' is stored but '\n' is echoed.
struct Case
{
  int key;
  Vkey_ring::Echo mode;
  char const *ring;
  char const *echo;
};

Case const cases[] = {
  { 0x1ae, Vkey_ring::Echo_on, "\e[3~", "\e[3~" },
  { 0x1b0, Vkey_ring::Echo_on, "\e[2~", "\e[2~" },
  { 0x1b1, Vkey_ring::Echo_on, "\e[4~", "\e[4~" },
  { 0x1b2, Vkey_ring::Echo_crnl, "\e[B", "\e[B" },
  { 0x1b3, Vkey_ring::Echo_on, "\e[6~", "\e[6~" },
  { 0x1b4, Vkey_ring::Echo_on, "\e[D", "\e[D" },
  { 0x1b6, Vkey_ring::Echo_on, "\e[C", "\e[C" },
  { 0x1b7, Vkey_ring::Echo_on, "\e[1~", "\e[1~" },
  { 0x1b8, Vkey_ring::Echo_crnl, "\e[A", "\e[A" },
  { 0x1b9, Vkey_ring::Echo_on, "\e[5~", "\e[5~" },
  { 0x1c0, Vkey_ring::Echo_on, "\eOP", "\eOP" },
  { 8, Vkey_ring::Echo_on, "\x7f", "\x7f" },
  { 9, Vkey_ring::Echo_crnl, "\t", "\t" },
  { 10, Vkey_ring::Echo_on, "\r", "\r" },
  { 10, Vkey_ring::Echo_crnl, "\r", "\n" },
  { 13, Vkey_ring::Echo_on, "\r", "\r" },
  { 13, Vkey_ring::Echo_crnl, "\r", "\n" },
  { 27, Vkey_ring::Echo_on, "\e", "\e" },
  { 'a', Vkey_ring::Echo_crnl, "a", "a" },
  { 0x1a5, Vkey_ring::Echo_on, "\xa5", "\xa5" },  // another key code: its low byte
  { 'x', Vkey_ring::Echo_off, "x", "" },
  { 0x1b8, Vkey_ring::Echo_off, "\e[A", "" },
};

TEST(Vkey, RingAndEchoBytesOfEveryKey)
{
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << "key " << std::hex << c.key << " mode " << int(c.mode));
      Vkey_ring r;
      r.set_echo(c.mode);
      Script_console con({ c.key });
      testing::internal::CaptureStdout();
      EXPECT_EQ(r.check_input(&con), 1);
      // The capture works on the file descriptor, so bytes still held in the stdio buffer have to
      // be pushed out first.
      std::fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo);
      EXPECT_EQ(drain(r), c.ring);
    }
}

TEST(Vkey, AFullRingKeepsTheFirst255KeysAndStillEchoes)
{
  Vkey_ring r;
  r.set_echo(Vkey_ring::Echo_on);
  std::deque<int> keys;
  std::string expected;
  for (int i = 0; i < 300; ++i)
    {
      keys.push_back('A' + i % 26);
      // The first 255 keys are kept and the later 45 dropped. If the ring overwrote its oldest
      // bytes instead, the drained text would start with key 45, a 'T', and not with 'A'.
      if (i < 255)
        expected += char('A' + i % 26);
    }
  Script_console con(keys);
  testing::internal::CaptureStdout();
  r.check_input(&con);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 300u);
  EXPECT_EQ(drain(r), expected);
  EXPECT_EQ(r.peek(), -1);
  r.consume();  // on an empty ring: nothing
  EXPECT_EQ(r.peek(), -1);
}

TEST(Vkey, EscapeAloneStopsAfterTheKeysBeforeItAndTheReaderIsNotified)
{
  Vkey_ring r;
  Counting_irq irq;
  Irq_base *slot = &irq;
  // The ring gets the address of the slot, not the interrupt itself, so the slot can be filled or
  // changed after this call.
  r.set_notify_irq(&slot);
  Script_console con({ 'l', 's', Vkey_ring::Key_escape_alone, 'z' });
  // The 0 tells the caller that the escape key came alone. That key is taken from the console but
  // not stored, while the 'z' behind it stays unread. The two stored keys cause one notification.
  EXPECT_EQ(r.check_input(&con), 0);
  EXPECT_EQ(irq.hits, 1);
  EXPECT_EQ(drain(r), "ls");
  EXPECT_EQ(con.keys.size(), 1u);
}

TEST(Vkey, TheReaderHearsOnlyWhenTheRingWasEmpty)
{
  Vkey_ring r;
  Counting_irq irq;
  Irq_base *slot = nullptr;
  r.set_notify_irq(&slot);
  Script_console first({ 'a' });
  r.check_input(&first);  // an empty slot: nobody to tell
  slot = &irq;
  Script_console second({ 'b' });
  // The 'a' is still in the ring, so adding 'b' notifies nobody even though the slot is now
  // filled. After the drain, 'c' finds the ring empty and triggers the single hit, and 'd' adds
  // none.
  r.check_input(&second);
  EXPECT_EQ(irq.hits, 0);
  drain(r);
  Script_console third({ 'c', 'd' });
  r.check_input(&third);
  EXPECT_EQ(irq.hits, 1);
}

TEST(Vkey, InputWanted)
{
  Vkey_ring r;
  EXPECT_FALSE(r.input_wanted());
  r.set_input_wanted();
  EXPECT_TRUE(r.input_wanted());
}

}
