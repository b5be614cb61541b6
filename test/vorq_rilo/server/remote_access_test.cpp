// The backtrace server's reads of a program's memory over a fake task:
// widths, the pages each read makes present, and the protocol's answers.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "remote_access.h"

namespace {

constexpr std::uint32_t Low = 0x7fffe000; // two pages of the fake task

// Two pages of memory at Low that must be resolved before they are read. Resolves and exits are
// recorded for the tests, and mappable decides which pages can be had.
struct Fake_task : Rilo::Remote_memory
{
  std::uint8_t bytes[0x2000];
  std::set<std::uint32_t> mappable = {Low, Low + 0x1000};
  std::set<std::uint32_t> present;
  std::vector<std::uint32_t> resolved;
  long exit_code = 0;
  int exits = 0;

  Fake_task()
  {
    // Neighbouring bytes differ and the pattern repeats after 256 bytes, so a read that is shifted
    // or of the wrong width gives another value.
    for (unsigned i = 0; i < sizeof bytes; ++i)
      bytes[i] = std::uint8_t(i * 7 + 1);
  }
  long resolve(std::uint32_t address) override
  {
    // Recorded before the check, so a refused address is listed too.
    resolved.push_back(address);
    std::uint32_t const page = address & ~0xfffu;
    if (!mappable.count(page))
      return -12;
    present.insert(page);
    return 0;
  }
  // There is no way to report a failure here: the caller must have resolved the pages first, and
  // the loop checks that byte by byte.
  void read(std::uint32_t address, void *to, unsigned n) override
  {
    // The loader must never touch a page it did not make present.
    for (unsigned i = 0; i < n; ++i)
      EXPECT_TRUE(present.count((address + i) & ~0xfffu)) << std::hex << address + i;
    std::memcpy(to, bytes + (address - Low), n);
  }
  // Returns to the caller, unlike a real exit, so the count can show whether it was called at all.
  void exit(long code) override
  {
    exit_code = code;
    ++exits;
  }
  std::uint64_t at(std::uint32_t address, unsigned n) const
  {
    // Starts at zero so that on a little-endian host fewer than eight bytes come out
    // zero-extended.
    std::uint64_t v = 0;
    std::memcpy(&v, bytes + (address - Low), n);
    return v;
  }
};

struct Request
{
  // Words past the count are zero, so a handler that ignores the count would see zeros there.
  std::uint32_t mr[8] = {};
  unsigned words;
};

// The width is the power of two of the byte count: 0 reads one byte, 3 reads eight.
Request read_request(std::uint32_t address, std::uint32_t width)
{
  return {{Rilo::Remote_read, address, width}, 3};
}

}

TEST(Remote_access, reads_every_width_zero_extended)
{
  // Low + 0x13 is unaligned for the wider reads, and eight bytes at Low + 0x1ff8 end on the task's
  // last byte.
  for (unsigned width = 0; width < 4; ++width)
    for (std::uint32_t address : {Low + 0x10, Low + 0x13, Low + 0x1ff8}) {
      Fake_task task;
      Rilo::Remote_access ra(task);
      Request const q = read_request(address, width);
      // Both words start as 0xdead: for widths below 3 the high word must be written as zero, not
      // left.
      std::uint32_t reply[2] = {0xdead, 0xdead};
      ASSERT_EQ(0, ra.dispatch(Rilo::Proto_remote_access, q.mr, q.words, 0, reply));
      std::uint64_t const expected = task.at(address, 1u << width);
      EXPECT_EQ(std::uint32_t(expected), reply[0]);
      EXPECT_EQ(std::uint32_t(expected >> 32), reply[1]);
    }
}

// Eight bytes from the end of a page reach into the next one: both are
// made present before the read.
TEST(Remote_access, read_across_a_page_makes_both_present)
{
  Fake_task task;
  Rilo::Remote_access ra(task);
  std::uint64_t v;
  ASSERT_EQ(0, ra.read(Low + 0xffc, 3, &v));
  EXPECT_EQ(task.at(Low + 0xffc, 8), v);
  // The first address is rounded down to eight bytes, 0xffc to 0xff8; the second is the start of
  // the next page.
  EXPECT_EQ((std::vector<std::uint32_t>{Low + 0xff8, Low + 0x1000}), task.resolved);
}

TEST(Remote_access, read_into_a_page_that_cannot_be_mapped)
{
  Fake_task task;
  task.mappable = {Low};
  Rilo::Remote_access ra(task);
  std::uint64_t v = 0;
  // Four bytes from 0xffd end at 0x1000, one byte into the page that is missing. The two bytes
  // read at width 1 below stay within the first page.
  EXPECT_EQ(-12, ra.read(Low + 0xffd, 2, &v));
  EXPECT_EQ(-12, ra.read(Low + 0x1000, 0, &v));
  EXPECT_EQ(0, ra.read(Low + 0xffd, 1, &v));
  // Eight bytes from here run past the top of the address space; the answer is the failed
  // resolve's, not a wrapped read.
  EXPECT_EQ(-12, ra.read(0xfffffffc, 3, &v));
  EXPECT_EQ(-12, ra.read(0x1000, 2, &v));
}

// An unwinder's walk goes back and forth between a frame's code, its
// unwind table and the stack: each page is made present once, until the
// map changes.
TEST(Remote_access, pages_are_remembered_until_the_map_changes)
{
  Fake_task task;
  Rilo::Remote_access ra(task);
  std::uint64_t v;
  for (int frame = 0; frame < 3; ++frame) {
    // The addresses are 0x13, 0x1b and 0x23, all in the first page, while the other read goes down
    // from 0x1020 in the second. Two resolves serve six reads.
    ra.read(Low + 0x13 + 8 * frame, 0, &v);
    ra.read(Low + 0x1020 - 8 * frame, 3, &v);
  }
  EXPECT_EQ((std::vector<std::uint32_t>{Low + 0x10, Low + 0x1020}), task.resolved)
    << "as a read fault there";
  ra.forget_pages();
  // The second page is read first this time, so the order of the new resolves shows that both were
  // forgotten.
  ra.read(Low + 0x1008, 3, &v);
  ra.read(Low + 0x20, 3, &v);
  EXPECT_EQ((std::vector<std::uint32_t>{Low + 0x10, Low + 0x1020, Low + 0x1008, Low + 0x20}),
            task.resolved);
}

TEST(Remote_access, protocol_answers)
{
  struct Case
  {
    char const *name;
    long label;
    Request q;
    // Counted with the words: 3 words and 31 items of two words make 65, more than the message
    // registers hold.
    unsigned items;
    long answer;
  } const cases[] = {
    {"other protocol", -2, read_request(Low, 2), 0, -39},
    {"unknown op", Rilo::Proto_remote_access, {{7}, 1}, 0, -38},
    {"no op", Rilo::Proto_remote_access, {{}, 0}, 0, -1001},
    {"short read", Rilo::Proto_remote_access, {{0, Low}, 2}, 0, -1001},
    {"read with items over the registers", Rilo::Proto_remote_access, read_request(Low, 2), 31,
     -1001},
    {"bad width", Rilo::Proto_remote_access, read_request(Low, 4), 0, -22},
    {"width in byte 8 only", Rilo::Proto_remote_access, read_request(Low, 0x100 | 2), 0, 0},
    {"short write", Rilo::Proto_remote_access, {{1, Low, 2, 0, 5}, 5}, 0, -1001},
    {"short exit", Rilo::Proto_remote_access, {{2}, 1}, 0, -1000},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    Fake_task task;
    Rilo::Remote_access ra(task);
    std::uint32_t reply[2];
    EXPECT_EQ(c.answer, ra.dispatch(c.label, c.q.mr, c.q.words, c.items, reply));
    // A short exit answers -1000 just as a complete one does, so this count is what shows that the
    // program was not ended.
    EXPECT_EQ(0, task.exits);
  }
}

TEST(Remote_access, write_is_refused_with_its_line)
{
  Fake_task task;
  Rilo::Remote_access ra(task);
  // The value lies in words 4 and 5, low half first, and word 3 takes no part: 0x11 and 0x55667788
  // print as 1155667788.
  Request const q{{Rilo::Remote_write, 0x7fffe010, 3, 0, 0x55667788, 0x11}, 6};
  std::uint32_t reply[2];
  testing::internal::CaptureStdout();
  EXPECT_EQ(-38, ra.dispatch(Rilo::Proto_remote_access, q.mr, q.words, 0, reply));
  EXPECT_EQ("Remote_access::op_write_mem(7fffe010, 3, 1155667788): Not yet.\n",
            testing::internal::GetCapturedStdout());
  // The refusal comes before any page is made present.
  EXPECT_TRUE(task.resolved.empty());
}

TEST(Remote_access, exit_ends_the_program_without_a_reply)
{
  Fake_task task;
  Rilo::Remote_access ra(task);
  Request const q{{Rilo::Remote_exit, 68}, 2};
  std::uint32_t reply[2];
  // -1000 stands for no reply to send: the caller has ended.
  EXPECT_EQ(-1000, ra.dispatch(Rilo::Proto_remote_access, q.mr, q.words, 0, reply));
  EXPECT_EQ(1, task.exits);
  EXPECT_EQ(68, task.exit_code);
}
