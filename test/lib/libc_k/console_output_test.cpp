// The C library's console output: every call writes its whole text under the
// console lock, through the back-end, and reports a refusing console.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kern/console.h"
#include "kern/console_backend.h"
#include "kern/console_lock.h"
#include "lib/libc_k/console_output.h"

namespace {

// Runs the console output functions against a recording console, with a counting lock in place of
// the real one. The lock functions at the end of the file update the two counters here, and the
// console reads the depth on every write to notice text sent without the lock. The fixture resets
// the counters and installs the console before a test, and afterwards checks that the lock was
// released.
int lock_depth;
int lock_acquisitions;

// Records each write and whether the console lock was held during it.
class Recording_console final : public Console
{
public:
  Recording_console() : Console(Enabled) {}

  int write(char const *text, size_t len) override
  {
    // Counted before the refusal below, so a refused write is checked for the lock too.
    if (lock_depth == 0)
      ++unlocked_writes;
    if (refuse)
      return -1;
    writes.emplace_back(text, len);
    return static_cast<int>(len);
  }
  Mword get_attributes() const override { return Out; }

  std::string all() const
  {
    std::string s;
    for (auto const &w : writes)
      s += w;
    return s;
  }

  std::vector<std::string> writes;
  int unlocked_writes = 0;
  bool refuse = false;
};

class Console_output : public testing::Test
{
protected:
  void SetUp() override
  {
    lock_depth = lock_acquisitions = 0;
    console_backend_set(&console);
  }
  void TearDown() override
  {
    // Detaches the console before the fixture destroys it.
    console_backend_set(nullptr);
    EXPECT_EQ(console.unlocked_writes, 0);
    EXPECT_EQ(lock_depth, 0);
  }

  Recording_console console;
};

TEST_F(Console_output, EachCallTakesTheLockOnce)
{
  // The result counts the caller's four characters, not the carriage return added before the
  // newline.
  EXPECT_EQ(Libc_k::printf("x=%d\n", 5), 4);
  EXPECT_EQ(lock_acquisitions, 1);
  EXPECT_EQ(Libc_k::puts("line"), 0);
  EXPECT_EQ(Libc_k::fputs("part"), 0);
  EXPECT_EQ(Libc_k::putchar('!'), '!');
  EXPECT_EQ(Libc_k::write("raw\n", 4), 4);
  EXPECT_EQ(lock_acquisitions, 5);
  EXPECT_EQ(console.all(), "x=5\r\nline\r\npart!raw\r\n");
}

TEST_F(Console_output, PutcharReturnsTheCharacterAsUnsigned)
{
  EXPECT_EQ(Libc_k::putchar(0xe9), 0xe9);
  // The result is 0xff rather than -1, so this character cannot be mistaken for a failure.
  EXPECT_EQ(Libc_k::putchar(-1), 0xff);
}

TEST_F(Console_output, RefusingConsoleStopsTheCall)
{
  console.refuse = true;
  EXPECT_EQ(Libc_k::printf("%s", "abc"), -1);
  EXPECT_EQ(Libc_k::puts("abc"), -1);
  EXPECT_EQ(Libc_k::fputs("abc"), -1);
  EXPECT_EQ(Libc_k::putchar('a'), -1);
  EXPECT_EQ(Libc_k::write("abc", 3), -1);
}

TEST_F(Console_output, NoConsoleYetDropsTheTextAndSucceeds)
{
  console_backend_set(nullptr);
  // Dropped text still counts in full: "early 1" and the newline make 8.
  EXPECT_EQ(Libc_k::printf("early %d\n", 1), 8);
  EXPECT_EQ(Libc_k::puts("early"), 0);
  EXPECT_TRUE(console.writes.empty());
}

}

extern "C" Mword console_lock_acquire()
{
  ++lock_acquisitions;
  // Reports nesting when the depth was already above zero, and raises the depth in either case.
  return lock_depth++ ? Mword(Console_lock_nested) : 0;
}

extern "C" void console_lock_release(Mword)
{
  --lock_depth;
}
