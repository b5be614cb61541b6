// The standard streams over a fake log: write messages, reads, terminal
// requests and the status record.

#include "vfs_fixture.h"

namespace {

using namespace Vfs_test;

// Works on descriptor 1 of a fresh Vfs, with the fixture's fake log behind it: log.input is what
// reads find, log.writes and log.text are what writes left.
class Stream : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    make_vfs();
    stream = fs->get_file(1);
  }
  void TearDown() override
  {
    // As a member, the reference would otherwise live until the fixture object is destroyed, after
    // the base class has torn down what the stream works with.
    stream.reset();
    Vfs_fixture::TearDown();
  }
  long read(char *buf, size_t n)
  {
    Iovec const v{ buf, n };
    return stream->readv(&v, 1);
  }
  Ref<File> stream;
};

TEST_F(Stream, a_600_byte_write_is_three_messages_and_the_utcb_stays)
{
  std::string text(600, 0);
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = char('0' + i % 10);
  // A pattern in all 64 message registers: the 256 bytes compared after the write must be what the
  // caller had there.
  for (unsigned i = 0; i < 64; ++i)
    u->mr[i] = 0xabc00000 + i;
  q7_utcb const before = *u;
  Iovec const v{ text.data(), text.size() };
  EXPECT_EQ(stream->writev(&v, 1), 600);
  EXPECT_EQ(memcmp(u->mr, before.mr, 256), 0);
  ASSERT_EQ(log.writes.size(), 3u);
  // A message is two words and then the text, so 244 bytes make 2 + 61 = 63 words, and the
  // remaining 112 make 2 + 28 = 30.
  unsigned const counts[] = { 244, 244, 112 }, words[] = { 63, 63, 30 };
  for (unsigned i = 0; i < 3; ++i)
    {
      Fake::Call const &w = log.writes[i];
      EXPECT_EQ(w.mr(1), counts[i]);
      EXPECT_EQ(q7_msgtag_words(w.tag), words[i]);
      EXPECT_EQ(q7_msgtag_label(w.tag), -13);
      EXPECT_TRUE(w.tag & Q7_MSGTAG_SCHEDULE);
      EXPECT_EQ(w.sel & 3u, unsigned(Q7_CAP_SEL_SEND));
    }
  EXPECT_EQ(log.text, text);
}

TEST_F(Stream, writes_of_several_vectors_and_empty_ones)
{
  char a[] = "ab", b[] = "";
  Iovec const v[] = { { a, 2 }, { b, 0 }, { a, 1 } };
  EXPECT_EQ(stream->writev(v, 3), 3);
  // One message per vector, the empty one included: it carries a count of 0 and just the two
  // leading words.
  ASSERT_EQ(log.writes.size(), 3u);
  EXPECT_EQ(log.writes[1].mr(1), 0u);
  EXPECT_EQ(q7_msgtag_words(log.writes[1].tag), 2u);
  EXPECT_EQ(stream->writev(v, 0), 0);
  EXPECT_EQ(stream->writev(v, -1), -Einval);
  EXPECT_EQ(log.text, "aba");
}

TEST_F(Stream, a_read_takes_what_the_log_holds_up_to_the_buffer)
{
  char buf[600];
  log.input = "abc";
  EXPECT_EQ(read(buf, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  log.input = std::string(500, 'x');
  EXPECT_EQ(read(buf, 10), 10);
  EXPECT_EQ(log.input.size(), 490u);
  EXPECT_EQ(read(buf, 600), 490);
}

TEST_F(Stream, a_read_with_nothing_buffered_waits_on_the_semaphore)
{
  char buf[8];
  auto const inner = k.objects[Log_slot];
  // Wraps the fake log so that input appears only once the stream has gone down on the semaphore.
  // The first request finds nothing; the first call after the wait adds "late", and the arrived
  // flag keeps later calls from adding it again.
  k.objects[Log_slot] = [this, inner, arrived = false](Fake::Call const &c, q7_utcb *u) mutable {
    if (log.downs && !arrived)
      log.input = "late";
    arrived = log.downs > 0;
    return inner(c, u);
  };
  EXPECT_EQ(read(buf, 8), 4);
  EXPECT_EQ(log.downs, 1u);
  EXPECT_EQ(std::string(buf, 4), "late");
}

// A log that claims more than its reply carries gets no further than the
// words it sent.
TEST_F(Stream, a_reply_is_never_read_past_its_words)
{
  // Calls with label -1 get a plain success. Every other call gets a reply that claims 200 bytes
  // but is two words long, the claim and four characters, so a read of 8 needs two replies.
  k.objects[Log_slot] = [](Fake::Call const &c, q7_utcb *u) {
    if (q7_msgtag_label(c.tag) == -1)
      return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
    u->mr[0] = 200;            // 200 bytes, more to come
    memcpy(&u->mr[1], "abcd", 4);
    // Lies behind the two words of the reply; it would show up as "ZZZZ" if the claimed length
    // were believed.
    u->mr[2] = 0x5a5a5a5a;
    return Fake::Reply{ q7_msgtag(0, 2, 0, 0) };
  };
  char buf[8] = {};
  EXPECT_EQ(read(buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "abcdabcd");
}

// A refused bind is no reason to wait for ever: every read says so, and
// the next one tries again.
TEST_F(Stream, a_log_that_refuses_input_fails_each_read)
{
  log.bind_answer = -38;
  char buf[4];
  EXPECT_EQ(read(buf, 4), -Eio);
  EXPECT_EQ(read(buf, 4), -Eio);
  EXPECT_EQ(log.downs, 0u);
  log.bind_answer = 0;
  log.input = "ok";
  EXPECT_EQ(read(buf, 4), 2);
}

TEST_F(Stream, without_a_semaphore_reads_fail_at_once)
{
  // The stream from SetUp had a willing factory, so the test makes one of its own after the
  // refusal is set.
  factory_answer = -12;
  Log_stream s(Q7::Cap(Log_slot << 12), Q7::Cap(Factory_slot << 12), alloc.get());
  char buf[4];
  Iovec const v{ buf, 4 };
  EXPECT_EQ(s.readv(&v, 1), -Eio);
  EXPECT_EQ(log.reads, 0u);
}

TEST_F(Stream, terminal_attributes_come_from_the_log_and_a_refusal_still_fills_the_characters)
{
  for (long answer : { 0L, -38L })
    {
      log.attributes_answer = answer;
      Termios t;
      // Bytes that Tcgets does not write keep 0x77: line, and entries 7 and 17 of the characters.
      // The flags must be written even when the log refuses, then as 0.
      memset(&t, 0x77, sizeof(t));
      ASSERT_EQ(stream->ioctl(Tcgets, long(&t)), 0);
      EXPECT_EQ(t.iflag, answer ? 0u : 0x11u);
      EXPECT_EQ(t.oflag, answer ? 0u : 0x22u);
      EXPECT_EQ(t.cflag, 0u);
      EXPECT_EQ(t.lflag, answer ? 0u : 0x33u);
      uint8_t const cc[] = { 3, 0, 0x7f, 0x15, 4, 0, 1, 0x77, 0x11, 0x13, 0x1a, 0, 0x12, 0x0f,
                             0x17, 0x16, 0, 0x77 };
      EXPECT_EQ(memcmp(t.cc, cc, sizeof(cc)), 0);
      EXPECT_EQ(t.line, 0x77);
    }
  Termios t{};
  t.iflag = 1;
  t.oflag = 2;
  t.lflag = 3;
  EXPECT_EQ(stream->ioctl(Tcsetsw, long(&t)), 0);
  Fake::Call const set = k.calls_to(Log_slot).back();
  // The new flags travel in the message: iflag in word 1, lflag in word 3.
  EXPECT_EQ(set.mr(0), 2u);
  EXPECT_EQ(set.mr(1), 1u);
  EXPECT_EQ(set.mr(3), 3u);
  // Starts with nonzero values, so the column count of 0 has to come from the call.
  Winsize w{ 1, 2, 3, 4 };
  EXPECT_EQ(stream->ioctl(Tiocgwinsz, long(&w)), 0);
  EXPECT_EQ(w.col, 0);
  EXPECT_EQ(stream->ioctl(0x5405, long(&t)), -Enotty);
  EXPECT_EQ(stream->ioctl(Tcgets, 0), -Efault);
}

TEST_F(Stream, the_status_record_names_the_log_and_nothing_else)
{
  Stat64 st;
  // The zeroes expected below must be written over this fill.
  memset(&st, 0x5a, sizeof(st));
  EXPECT_EQ(stream->fstat64(&st), 0);
  EXPECT_EQ(st.dev, uint64_t(Log_slot << 12));
  EXPECT_EQ(st.mode, 0666u);
  EXPECT_EQ(st.size, 0);
  EXPECT_EQ(st.blksize, 0u);
  EXPECT_EQ(st.nlink, 0u);
  EXPECT_EQ(stream->lseek64(0, 0), -Espipe);
  EXPECT_FALSE(stream->data_space().is_valid());
}

}
